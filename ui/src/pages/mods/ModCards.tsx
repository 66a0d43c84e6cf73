// The two content cards of the mods page and the skeleton shown while a search runs.

import type { InstalledItem, SearchHit } from '../../bridge/types';
import { DownloadIcon, PadlockIcon } from '../shared/icons';
import { ModIcon } from './ModIcon';
import { folderLabel, formatDownloads, type HitState } from './modList';

const riseDelay = (position: number) => ({ animationDelay: `${Math.min(position, 8) * 35}ms` });

export function SkeletonCard() {
  return (
    <div class="card mod-card mod-skeleton" aria-hidden="true">
      <div class="mod-icon" />
      <div class="mod-skeleton-bars">
        <span style={{ width: '42%' }} />
        <span style={{ width: '88%' }} />
        <span style={{ width: '64%' }} />
      </div>
    </div>
  );
}

interface ActionProps {
  busy: boolean;
  onClick: () => void;
}

function RemoveButton({ busy, onClick }: ActionProps) {
  return (
    <button type="button" class="btn btn-sm" disabled={busy} onClick={onClick}>
      {busy ? '…' : 'Kaldır'}
    </button>
  );
}

interface HitCardProps {
  hit: SearchHit;
  state: HitState;
  position: number;
  working: string | null;
  onInstall: (hit: SearchHit) => void;
  onRemove: (projectId: string) => void;
}

export function ModHitCard({ hit, state, position, working, onInstall, onRemove }: HitCardProps) {
  const busy = working === hit.projectId;
  return (
    <article class="card mod-card rise-in" style={riseDelay(position)} data-project={hit.projectId}>
      <ModIcon iconUrl={hit.iconUrl} title={hit.title} />
      <div class="mod-text">
        <div class="mod-head">
          <span class="mod-title">{hit.title}</span>
          {hit.author !== '' && <span class="mod-author">{hit.author}</span>}
        </div>
        <p class="mod-desc">{hit.description}</p>
        <div class="mod-meta">
          <span class="mod-downloads">
            <DownloadIcon size={12} />
            {formatDownloads(hit.downloads)}
          </span>
          {hit.categories.slice(0, 3).map((c) => (
            <span class="mod-tag" key={c}>
              {c}
            </span>
          ))}
        </div>
      </div>
      <div class="mod-action">
        {state === 'sistem' && <span class="mod-note">Sunucuda var</span>}
        {state === 'oyuncu' && <RemoveButton busy={busy} onClick={() => onRemove(hit.projectId)} />}
        {state === 'yok' && (
          <button
            type="button"
            class="btn btn-sm btn-primary"
            disabled={busy}
            onClick={() => onInstall(hit)}
          >
            {busy ? '…' : 'Kur'}
          </button>
        )}
      </div>
    </article>
  );
}

interface InstalledCardProps {
  item: InstalledItem;
  position: number;
  working: string | null;
  onRemove: (projectId: string) => void;
}

export function InstalledModCard({ item, position, working, onRemove }: InstalledCardProps) {
  return (
    <article
      class="card mod-card rise-in"
      style={riseDelay(position)}
      data-file={item.file}
      data-system={item.system ? 'true' : 'false'}
    >
      <ModIcon iconUrl={item.iconUrl} title={item.title} />
      <div class="mod-text">
        <div class="mod-head">
          <span class="mod-title">{item.title}</span>
          {item.system && (
            <span class="badge badge-gold mod-lock">
              <PadlockIcon size={11} />
              Sunucu modu
            </span>
          )}
        </div>
        <div class="mod-file">
          {item.folder !== 'mods' && <span class="mod-tag">{folderLabel(item.folder)}</span>}
          <span class="mod-file-name">{item.file}</span>
        </div>
      </div>
      <div class="mod-action">
        {item.system ? (
          <span class="mod-note">Kilitli</span>
        ) : (
          <RemoveButton
            busy={working === item.projectId}
            onClick={() => onRemove(item.projectId)}
          />
        )}
      </div>
    </article>
  );
}
