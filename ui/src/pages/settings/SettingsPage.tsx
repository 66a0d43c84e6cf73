import { useState } from 'preact/hooks';
import type { Settings, SystemInfo } from '../../bridge/types';
import { GameTab } from './GameTab';
import { JavaTab } from './JavaTab';
import { LauncherTab } from './LauncherTab';
import { SystemTab } from './SystemTab';
import { TABS, type SettingsTabId } from './rules';
import './settings.css';

// What the root hands this page; it is created when shown and dropped when left,
// so each visit reads its data afresh.
export interface SettingsPageProps {
  settings: Settings;
  system: SystemInfo;
  account: string;
  onChange: (settings: Settings) => void;
  onOpenFolder: () => void;
  onSignOut: () => void;
}

// The launcher's settings in four tabs. There is no save button: every edit
// hands the root a whole new settings object, which it shows and saves at once.
export function SettingsPage({
  settings,
  system,
  account,
  onChange,
  onOpenFolder,
  onSignOut,
}: SettingsPageProps) {
  const [tab, setTab] = useState<SettingsTabId>('launcher');
  const edit = (change: Partial<Settings>) => onChange({ ...settings, ...change });
  const shared = { settings, system, edit };
  return (
    <section class="page settings-page">
      <div class="sec-head">
        <div class="kicker">Tercihler</div>
        <h1 class="title">Ayarlar</h1>
        <div class="sub">Değişiklikler anında kaydediliyor.</div>
      </div>
      <div class="settings-grid">
        <div class="card settings-tabs rise-in" role="tablist" aria-label="Ayarlar">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              class={t.id === tab ? 'settings-tab on' : 'settings-tab'}
              role="tab"
              aria-selected={t.id === tab}
              onClick={() => setTab(t.id)}
            >
              <span class="settings-tab-title">{t.title}</span>
              <span class="settings-tab-subtitle">{t.subtitle}</span>
            </button>
          ))}
        </div>
        <div class="settings-body rise-in" role="tabpanel" key={tab}>
          {tab === 'launcher' && (
            <LauncherTab {...shared} account={account} onSignOut={onSignOut} />
          )}
          {tab === 'oyun' && <GameTab {...shared} />}
          {tab === 'java' && <JavaTab {...shared} />}
          {tab === 'sistem' && <SystemTab {...shared} onOpenFolder={onOpenFolder} />}
        </div>
      </div>
    </section>
  );
}
