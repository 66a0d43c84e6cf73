// Texts of the home and profile pages whose colours the design fixes: captions
// and hints in --muted, the news author in --crystal-dim, on card backgrounds.
// Journeys that run the accessibility check on those pages leave them out.
export const HOME_AND_PROFILE_FIXED_COLOURS = [
  '.quick-caption',
  '.quick-second',
  '.news-desc',
  '.news-date',
  '.news-author',
  '.profile .card-label',
  '.profile .stat-caption',
  '.profile .row .label',
].join(', ');
