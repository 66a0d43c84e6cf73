// The news cards' texts and pictures.

const LONG_MONTH: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric' };

// Runs of white space become one space; longer texts are cut to max - 1 code
// units and end with an ellipsis.
export function truncateText(text: string, max: number): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  if (flat.length <= max) return flat;
  return `${flat.slice(0, max - 1).trimEnd()}…`;
}

// "2025-03-05 10:00:00" and ISO texts alike read as local time; an unreadable
// text is shown as it came.
export function formatNewsDate(text: string): string {
  if (text === '') return '';
  const date = new Date(text.replace(' ', 'T'));
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString('tr-TR', LONG_MONTH);
}

// The addresses the page's policy admits for pictures: any https address, and
// a data URI of an image (base64 or percent-encoded).
const HTTPS_IMAGE = /^https:\/\/[^\s"'<>\\]+$/i;
const DATA_IMAGE =
  /^data:image\/[a-z0-9.+-]+(;[a-z0-9.+-]+=[a-z0-9.+-]+)*(;base64,[a-z0-9+/]+={0,2}|,[^\s"'<>\\]*)$/i;

// Only pictures the page's policy admits are loaded; anything else is drawn
// as a post without picture rather than a refused request.
export function newsImageSource(image: string | null): string | null {
  if (!image) return null;
  return HTTPS_IMAGE.test(image) || DATA_IMAGE.test(image) ? image : null;
}
