// The community site's domain, fixed when the page is built (MH_WEB_DOMAIN,
// the same installation setting the back end has).
declare const __MH_WEB_DOMAIN__: string;

export const WEB_DOMAIN: string = __MH_WEB_DOMAIN__;
