import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { i18n } from '../../shell/i18n';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { StylePage } from './StylePage';

const zh = i18n.getFixedT('zh-CN');

function open(preset: string, workTemplate: string, aiActive: boolean) {
  renderWithProviders(
    <>
      <AiSwitch />
      <StylePage />
    </>,
    { storage: { sorvanel_style_settings: { preset, workTemplate }, sorvanel_app_settings: { enableAIOptimize: aiActive } } },
  );
}

/** Switches the AI step from elsewhere in the window, as the settings do. */
function AiSwitch() {
  const { settings, setEnableAIOptimize } = useSettingsState();
  return (
    <button type="button" data-testid="ai-switch" onClick={() => setEnableAIOptimize(!settings.enableAIOptimize)}>
      ai
    </button>
  );
}

const card = (id: string) => document.querySelector(`[data-preset="${id}"]`) as HTMLElement;
const shown = () => ({
  selected: [...document.querySelectorAll('[data-preset][aria-pressed="true"]')].map((c) => c.getAttribute('data-preset')),
  available: [...document.querySelectorAll('[data-preset]:not([aria-disabled="true"])')].map((c) => c.getAttribute('data-preset')),
  requiresAi: [...document.querySelectorAll('[data-preset]')].filter((c) => [...c.querySelectorAll('div')].some((d) => d.textContent === '需开启 AI')).map((c) => c.getAttribute('data-preset')),
  takeover: screen.queryByText(zh('stylePage.aiTakeoverWarning')) !== null,
  templates: [...document.querySelectorAll('[data-testid="work-templates"] button')].map((b) => [b.textContent, b.getAttribute('data-variant')]),
  workNeedsAi: screen.queryByText(zh('stylePage.workModeRequiresAI')) !== null,
  current: screen.getByTestId('style-current').textContent,
});
const previews = () => screen.getByTestId('style-previews').textContent!;
const stored = () => JSON.parse(localStorage.getItem('sorvanel_style_settings')!);

const ALL = ['standard', 'minimal', 'minutes', 'qna'];
const TEMPLATES = [['分点要点', 'primary'], ['分区梳理（背景/诉求/结论/待办/风险）', 'default']];

describe('StylePage', () => {
  it.each([
    {
      preset: 'standard', template: 'actions', ai: false,
      view: { selected: ['standard'], available: ['standard'], requiresAi: ['minimal', 'minutes', 'qna'], takeover: false, templates: [], workNeedsAi: false, current: '当前风格: 标准' },
      outputs: ['example1.standard', 'example2.standard'],
    },
    {
      preset: 'minimal', template: 'actions', ai: false,
      view: { selected: ['minimal'], available: ['standard'], requiresAi: ['minimal', 'minutes', 'qna'], takeover: false, templates: [], workNeedsAi: false, current: '当前风格: 极简' },
      outputs: ['example1.minimal', 'example2.minimal'],
    },
    {
      preset: 'minutes', template: 'structured', ai: false,
      view: { selected: ['minutes'], available: ['standard'], requiresAi: ['minimal', 'minutes', 'qna'], takeover: false, templates: [], workNeedsAi: true, current: '当前风格: 工作 / 分区梳理（背景/诉求/结论/待办/风险）' },
      outputs: ['example1.structured', 'example2.structured'],
    },
    {
      preset: 'minutes', template: 'actions', ai: true,
      view: { selected: ['minutes'], available: ALL, requiresAi: [], takeover: true, templates: TEMPLATES, workNeedsAi: false, current: '当前风格: 工作 / 分点要点' },
      outputs: ['example1.actions', 'example2.actions'],
    },
    {
      preset: 'qna', template: 'structured', ai: true,
      view: { selected: ['qna'], available: ALL, requiresAi: [], takeover: true, templates: [], workNeedsAi: false, current: '当前风格: 问答' },
      outputs: ['qnaPreview', 'qnaPreview2'],
    },
    {
      preset: 'poem', template: 'actions', ai: true,
      view: { selected: [], available: ALL, requiresAi: [], takeover: true, templates: [], workNeedsAi: false, current: '当前风格: ' },
      outputs: ['noOutput', 'noOutput'],
    },
    {
      preset: 'minutes', template: 'timeline', ai: true,
      view: { selected: ['minutes'], available: ALL, requiresAi: [], takeover: true, templates: [['分点要点', 'default'], ['分区梳理（背景/诉求/结论/待办/风险）', 'default']], workNeedsAi: false, current: '当前风格: 工作 / ' },
      outputs: ['noOutput', 'noOutput'],
    },
  ])('$preset / $template with the AI step $ai', ({ preset, template, ai, view, outputs }) => {
    open(preset, template, ai);
    expect(shown()).toEqual(view);
    const text = previews();
    for (const key of outputs) expect(text).toContain(zh(`stylePage.${key}`).split('\n')[0]);
    // Each preview shows its example's input beneath, under the example's name.
    for (const key of ['exampleMeeting', 'exampleDaily']) expect(text).toContain(zh(`stylePage.${key}`));
    expect(text).toContain(zh('stylePage.example2.input').split('\n')[0]);
    expect(text.split(zh('stylePage.noOutput')).length - 1).toBe(outputs.filter((o) => o === 'noOutput').length);
    // Blue dots for the unchanged standard output, green for the AI styles.
    const dots = [...document.querySelectorAll<HTMLElement>('.transcript-card__dot')].map((d) => d.style.background);
    expect(dots).toEqual(Array(2).fill(preset === 'standard' ? 'rgb(59, 130, 246)' : 'rgb(16, 185, 129)'));
    expect(screen.queryByText('删除')).toBeNull();
  });

  it('a click on an unavailable card does nothing; on an available one it chooses that preset', () => {
    open('standard', 'actions', false);
    fireEvent.click(card('qna'));
    expect(stored().preset).toBe('standard');
    expect(shown().selected).toEqual(['standard']);
    fireEvent.click(screen.getByTestId('ai-switch'));
    fireEvent.click(card('qna'));
    expect(stored()).toEqual({ preset: 'qna', workTemplate: 'actions' });
    expect(shown().selected).toEqual(['qna']);
  });

  it('a template button stores the template and the previews follow it', () => {
    open('minutes', 'actions', true);
    fireEvent.click(screen.getByRole('button', { name: '分区梳理（背景/诉求/结论/待办/风险）' }));
    expect(stored()).toEqual({ preset: 'minutes', workTemplate: 'structured' });
    expect(previews()).toContain(zh('stylePage.example1.structured').split('\n')[0]);
  });

  it('switching the AI step off elsewhere keeps the stored preset selected and previewed', () => {
    open('minimal', 'actions', true);
    expect(shown().available).toEqual(ALL);
    fireEvent.click(screen.getByTestId('ai-switch'));
    expect(shown()).toMatchObject({ selected: ['minimal'], available: ['standard'], takeover: false });
    expect(stored().preset).toBe('minimal');
    expect(previews()).toContain(zh('stylePage.example1.minimal'));
  });

  it('follows the interface language', () => {
    open('minutes', 'structured', true);
    act(() => void i18n.changeLanguage('en-US'));
    expect(screen.getByTestId('style-current').textContent).toBe('Current style: Work / Structured (Background/Request/Conclusion/TODO/Risks)');
    expect(previews()).toContain('Background: Login function has a bug that needs fixing.');
  });
});
