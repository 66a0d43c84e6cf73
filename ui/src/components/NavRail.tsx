import { Fragment, type JSX } from 'preact';
import type { PageId } from '../pages/shared/table';
import { PAGES } from '../pages/shared/table';
import { CubeIcon, GearIcon, HouseIcon, PersonIcon, PictureIcon, TerminalIcon } from './icons';

const ICONS: Record<PageId, (props: { size?: number }) => JSX.Element> = {
  ana: HouseIcon,
  profil: PersonIcon,
  modlar: CubeIcon,
  galeri: PictureIcon,
  konsol: TerminalIcon,
  ayarlar: GearIcon,
};

export interface NavRailProps {
  page: PageId;
  onSelect: (page: PageId) => void;
}

export function NavRail({ page, onSelect }: NavRailProps) {
  return (
    <nav class="rail" aria-label="Sayfalar">
      {PAGES.map((entry, position) => {
        const Icon = ICONS[entry.id];
        const current = entry.id === page;
        const newGroup = position > 0 && PAGES[position - 1].group !== entry.group;
        return (
          <Fragment key={entry.id}>
            {newGroup && <span class="rail-sep" />}
            <button
              type="button"
              class={current ? 'rail-btn rise-in on' : 'rail-btn rise-in'}
              style={{ animationDelay: `${100 + 50 * position}ms` }}
              aria-label={entry.label}
              aria-current={current ? 'page' : undefined}
              data-page={entry.id}
              onClick={() => onSelect(entry.id)}
            >
              <Icon />
              <span class="tooltip" aria-hidden="true">
                {entry.label}
              </span>
            </button>
          </Fragment>
        );
      })}
    </nav>
  );
}
