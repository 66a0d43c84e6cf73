import type { ModsPageProps } from './props';
// Placeholder until the page lands: the root can already mount it.
export function ModsPage(_props: ModsPageProps) {
  return <section class="page" data-page-placeholder="Mods" />;
}
