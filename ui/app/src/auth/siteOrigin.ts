// The maker's web site: the https origin of the host that the native sign-in endpoints and legal
// pages must have (the native build's account host), with no port and no path.
export const MAKER_SITE_HOST = 'account.velmora.com';
export const MAKER_SITE_ORIGIN = `https://${MAKER_SITE_HOST}`;
