import type { HomePageProps } from './props';
// Placeholder until the page lands: the root can already mount it.
export function HomePage(_props: HomePageProps) {
  return <section class="page" data-page-placeholder="Home" />;
}
