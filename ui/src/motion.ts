// While the document cannot be seen (the window hidden during play, or
// minimised), its root carries `data-unseen` and the style sheet pauses every
// animation; they go on where they stood once the window shows again.
export const UNSEEN = 'data-unseen';

export function followVisibility(doc: Document = document): () => void {
  const apply = () =>
    doc.documentElement.toggleAttribute(UNSEEN, doc.visibilityState === 'hidden');
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => {
    doc.removeEventListener('visibilitychange', apply);
    doc.documentElement.removeAttribute(UNSEEN);
  };
}
