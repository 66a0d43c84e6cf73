import type { ProfilePageProps } from './props';
// Placeholder until the page lands: the root can already mount it.
export function ProfilePage(_props: ProfilePageProps) {
  return <section class="page" data-page-placeholder="Profile" />;
}
