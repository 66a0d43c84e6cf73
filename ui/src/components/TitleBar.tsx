import { pageWindow } from '../bridge/api';
import type { ServerStatus, StatusReport } from '../bridge/types';
import type { PageId } from '../pages/shared/table';
import { pageLabel } from '../pages/shared/table';
import { CloseIcon, MinimizeIcon } from './icons';

export interface TitleBarProps {
  version: string;
  status: StatusReport | null;
  serverStatus: ServerStatus | null;
  page: PageId;
}

export function serverLine(status: StatusReport | null, serverStatus: ServerStatus | null): string {
  if (!status?.reachable) return 'Sunucu kapalı';
  return serverStatus ? `${serverStatus.online} kişi çevrimiçi` : 'Çevrimiçi';
}

// A press on the bar itself (not on a button) hands the move to the window
// manager; the shell answers failures nobody can act on, so they are dropped.
function startMove(event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as Element).closest('button')) return;
  event.preventDefault();
  pageWindow.beginMove().catch(() => undefined);
}

export function TitleBar({ version, status, serverStatus, page }: TitleBarProps) {
  const lit = !!status?.reachable;
  return (
    <header class="titlebar" data-drag-region onMouseDown={startMove}>
      <div class="titlebar-left" data-drag-region>
        <span class="titlebar-logo" />
        <span class="brand">Morven Hald</span>
        {version && <span class="chip version-chip">v{version}</span>}
        <span class="titlebar-sep" />
        <span class="server-state">
          <span class={lit ? 'dot' : 'dot dot-off'} />
          <span class="server-text">{serverLine(status, serverStatus)}</span>
        </span>
        <span class="titlebar-sep" />
        <span class="page-label">{pageLabel(page)}</span>
      </div>
      <div class="titlebar-right">
        <span class="titlebar-sep" />
        <button
          type="button"
          class="ibtn"
          title="Simge durumuna küçült"
          aria-label="Simge durumuna küçült"
          onClick={() => pageWindow.minimize().catch(() => undefined)}
        >
          <MinimizeIcon />
        </button>
        <button
          type="button"
          class="ibtn ibtn-close"
          title="Kapat"
          aria-label="Kapat"
          onClick={() => pageWindow.close().catch(() => undefined)}
        >
          <CloseIcon />
        </button>
      </div>
    </header>
  );
}
