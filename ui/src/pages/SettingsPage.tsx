import type { SettingsPageProps } from './props';
// Placeholder until the page lands: the root can already mount it.
export function SettingsPage(_props: SettingsPageProps) {
  return <section class="page" data-page-placeholder="Settings" />;
}
