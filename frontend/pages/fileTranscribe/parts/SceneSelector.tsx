import { useTranslation } from 'react-i18next';
import { FILE_SCENES, type SceneChoice } from '../fileScenes';
import { Pill, PillRow } from './pills';

export interface SceneSelectorProps {
  scene: SceneChoice;
  onSceneChange: (id: SceneChoice) => void;
}

/** One pill per file scene; a stored "custom" scene selects none. */
export function SceneSelector({ scene, onSceneChange }: SceneSelectorProps) {
  const { t } = useTranslation();
  return (
    <PillRow $gap={10} data-testid="scene-selector">
      {FILE_SCENES.map((s) => (
        <Pill
          key={s.id}
          type="button"
          $selected={s.id === scene}
          aria-pressed={s.id === scene}
          data-scene={s.id}
          title={t(`fileScenes.${s.id}Desc`)}
          onClick={() => onSceneChange(s.id)}
        >
          {s.icon} {t(`fileScenes.${s.id}`)}
        </Pill>
      ))}
    </PillRow>
  );
}
