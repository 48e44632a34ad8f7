// The build settings the console was compiled with. They are fixed at build
// time; the program reads no environment and no arguments of its own.

/** The backend's HTTPS origin, without a trailing slash. */
export const apiBaseUrl: string = __VARNHOLT_API_BASE_URL__;

/** Initial text of the sign-in form's e-mail field. */
export const prefillEmail: string = __VARNHOLT_PREFILL_EMAIL__;

/** Initial text of the sign-in form's password field. */
export const prefillPassword: string = __VARNHOLT_PREFILL_PASSWORD__;
