import { useState, type KeyboardEvent } from 'react';
import styled from 'styled-components';
import { Button } from './Button';
import { NeuInput } from './NeuInput';
import { PickerLayer } from './PickerLayer';
import { Chip, ChipRow, Footer, FooterActions, Header, Subtitle, Title } from './pickerStyles';
import { CUSTOM_LANGUAGE_MAX_CHARS, CUSTOM_LANGUAGE_SUGGESTIONS, customLanguageProblem } from './customLanguage';

export interface CustomLanguageDialogProps {
  /** The current translation target; it fills the field when the dialog opens. */
  value?: string;
  /** The confirmed name, without blanks around it. */
  onChange: (name: string) => void;
  onClose: () => void;
}

const Body = styled.div`
  padding: 16px 24px;
  overflow-y: auto;
`;

const Problem = styled.div`
  margin-top: 6px;
  font-size: 12px;
  color: var(--error);
`;

const Group = styled.div`
  margin-top: 16px;
`;

const GroupHeading = styled.div`
  margin-bottom: 10px;
  font-size: 12px;
  font-weight: 600;
  color: var(--text-secondary);
`;

const Suggestion = styled(Chip)`
  &:hover {
    background: var(--success-light);
  }
`;

/**
 * Any language name as the translation target, for languages and dialects the picker's list
 * lacks. The name goes verbatim to the server and into the model prompt, so only one line of
 * at most 40 characters is taken.
 */
export function CustomLanguageDialog({ value, onChange, onClose }: CustomLanguageDialogProps) {
  const [text, setText] = useState(value ?? '');
  const problem = customLanguageProblem(text);

  const confirm = () => {
    if (problem) return;
    onChange(text.trim());
    onClose();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // Enter that ends an input-method composition only picks the characters.
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) confirm();
  };

  return (
    <PickerLayer onClose={onClose} maxWidth={420} label="自定义翻译语言" testId="custom-language">
      <Header>
        <Title>
          <span>⌨️</span>
          <span>自定义翻译语言</span>
        </Title>
        <Subtitle>输入任意语言名称，大模型会尝试翻译</Subtitle>
      </Header>
      <Body>
        <NeuInput
          value={text}
          onChange={setText}
          onKeyDown={onKeyDown}
          placeholder="输入语言名称..."
          aria-invalid={problem === 'multiline' || problem === 'tooLong'}
          data-testid="custom-language-input"
        />
        {problem === 'multiline' && <Problem role="alert">语言名称只能是一行文字</Problem>}
        {problem === 'tooLong' && (
          <Problem role="alert">
            语言名称最多 {CUSTOM_LANGUAGE_MAX_CHARS} 个字符（现有 {Array.from(text.trim()).length} 个）
          </Problem>
        )}
        {CUSTOM_LANGUAGE_SUGGESTIONS.map((group) => (
          <Group key={group.category} data-category={group.category}>
            <GroupHeading>🌟 {group.category}</GroupHeading>
            <ChipRow>
              {group.items.map((name) => (
                <Suggestion key={name} type="button" onClick={() => setText(name)}>
                  {name}
                </Suggestion>
              ))}
            </ChipRow>
          </Group>
        ))}
      </Body>
      <Footer>
        <FooterActions>
          <Button onClick={onClose}>取消</Button>
          <Button variant="primary" onClick={confirm} disabled={problem !== null}>
            确认
          </Button>
        </FooterActions>
      </Footer>
    </PickerLayer>
  );
}
