// Placeholder until the page lands: the root can already mount it.
export function GalleryPage() {
  return <section class="page" data-page-placeholder="Gallery" />;
}
