import { useCallback, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Alert, Button, Card, NeuInput } from '../components';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useToast } from '../../shell/toast/ToastProvider';
import { newNoteId, readUserNotes, saveUserNotes, type UserNote } from './userNotes';

const COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 16 };
const LIST: CSSProperties = { margin: '8px 0 0', paddingLeft: 20, fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.8 };
const ROW: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 10,
  padding: '10px 12px',
  borderRadius: 10,
  background: 'var(--neu-bg)',
  transition: 'all 0.2s ease',
};

// Enter that ends an input-method composition picks the candidate; it is not ours.
const isPlainKey = (e: KeyboardEvent, key: string) => e.key === key && !e.nativeEvent.isComposing;

/** The settings tab of the user's prompt notes. */
export function PromptSettings() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [initial] = useState(readUserNotes);
  const [notes, setNotes] = useState<UserNote[]>(initial.notes);
  const [newText, setNewText] = useState('');
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  const [deletingId, setDeletingId] = useState<string | null>(null);

  const persist = useCallback(
    (next: UserNote[]) => {
      // The list on screen stays as the user made it; readers keep the last stored list.
      if (!saveUserNotes(next)) showToast('error', t('promptSettings.saveFailed'), 5000);
    },
    [showToast, t],
  );

  const commit = (next: UserNote[]) => {
    setNotes(next);
    persist(next);
  };

  // Opening writes the list back once; one that could not be read is left as it is until the user
  // changes something.
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    if (initial.readable) persist(initial.notes);
  }, [initial, persist]);

  const add = () => {
    const content = newText.trim();
    if (content === '') return;
    const now = Date.now();
    commit([...notes, { id: newNoteId(now), content, enabled: true, createdAt: now }]);
    setNewText('');
  };

  const startEdit = (note: UserNote) => {
    setEditingId(note.id);
    setEditText(note.content);
  };

  const saveEdit = () => {
    const content = editText.trim();
    if (content === '') return;
    commit(notes.map((n) => (n.id === editingId ? { ...n, content } : n)));
    setEditingId(null);
  };

  const confirmDelete = () => {
    const id = deletingId;
    setDeletingId(null);
    if (id === editingId) setEditingId(null);
    commit(notes.filter((n) => n.id !== id));
  };

  const enabledCount = notes.filter((n) => n.enabled).length;

  return (
    <div style={COLUMN} data-testid="prompt-settings">
      <Card title={t('promptSettings.supplementNote')}>
        <div style={{ fontSize: 13, color: 'var(--text-secondary)' }}>{t('promptSettings.supplementDesc')}</div>
        <ul style={LIST}>
          {[1, 2, 3, 4].map((i) => (
            <li key={i}>{t(`promptSettings.example${i}`)}</li>
          ))}
        </ul>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, margin: '12px 0' }}>
          <NeuInput
            value={newText}
            onChange={setNewText}
            placeholder={t('promptSettings.inputPlaceholder')}
            onKeyDown={(e) => {
              if (isPlainKey(e, 'Enter')) add();
            }}
            style={{ flex: 1 }}
            data-testid="note-input"
          />
          <Button disabled={newText.trim() === ''} onClick={add}>
            {t('common.add')}
          </Button>
        </div>
        {notes.length === 0 ? (
          <Alert type="info">{t('promptSettings.noNotes')}</Alert>
        ) : (
          <>
            <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }} data-testid="note-list">
              {notes.map((note) => (
                <div
                  key={note.id}
                  data-note-id={note.id}
                  data-enabled={note.enabled}
                  style={{
                    ...ROW,
                    opacity: note.enabled ? 1 : 0.6,
                    boxShadow: note.enabled ? '3px 3px 6px var(--neu-shadow-dark), -3px -3px 6px var(--neu-shadow-light)' : 'none',
                  }}
                >
                  <input
                    type="checkbox"
                    checked={note.enabled}
                    aria-label={note.content}
                    onChange={() => commit(notes.map((n) => (n.id === note.id ? { ...n, enabled: !n.enabled } : n)))}
                    style={{ cursor: 'pointer', flexShrink: 0 }}
                  />
                  {editingId === note.id ? (
                    <>
                      <NeuInput
                        size="small"
                        value={editText}
                        onChange={setEditText}
                        autoFocus
                        onKeyDown={(e) => {
                          if (isPlainKey(e, 'Enter')) saveEdit();
                          else if (isPlainKey(e, 'Escape')) setEditingId(null);
                        }}
                        style={{ flex: 1 }}
                        data-testid="note-edit-input"
                      />
                      <Button size="small" variant="primary" onClick={saveEdit}>
                        {t('common.save')}
                      </Button>
                      <Button size="small" variant="secondary" onClick={() => setEditingId(null)}>
                        {t('common.cancel')}
                      </Button>
                    </>
                  ) : (
                    <>
                      <span
                        style={{
                          flex: 1,
                          fontSize: 13,
                          color: 'var(--text-primary)',
                          textDecoration: note.enabled ? 'none' : 'line-through',
                          wordBreak: 'break-word',
                        }}
                      >
                        {note.content}
                      </span>
                      <Button size="small" variant="secondary" onClick={() => startEdit(note)}>
                        {t('common.edit')}
                      </Button>
                      <Button size="small" variant="danger" onClick={() => setDeletingId(note.id)}>
                        {t('common.delete')}
                      </Button>
                    </>
                  )}
                </div>
              ))}
            </div>
            <div style={{ marginTop: 10, fontSize: 12, color: 'var(--text-muted)' }} data-testid="note-stats">
              {t('promptSettings.stats', { total: notes.length, enabled: enabledCount })}
            </div>
          </>
        )}
      </Card>

      <Card title={t('promptSettings.usageTitle')}>
        <p style={{ margin: 0, fontSize: 13, color: 'var(--text-secondary)' }}>{t('promptSettings.usageIntro')}</p>
        <ul style={LIST}>
          {['usageCorrect', 'usageClean', 'usagePunctuation', 'usageNumbers', 'usageTerms'].map((k) => (
            <li key={k}>{t(`promptSettings.${k}`)}</li>
          ))}
        </ul>
        <p style={{ margin: '8px 0 0', fontSize: 13, color: 'var(--text-secondary)' }}>{t('promptSettings.usageCustomize')}</p>
      </Card>

      <ConfirmDialog
        open={deletingId !== null}
        title={t('common.delete')}
        message={t('promptSettings.deleteConfirm')}
        confirmText={t('common.delete')}
        onConfirm={confirmDelete}
        onCancel={() => setDeletingId(null)}
      />
    </div>
  );
}
