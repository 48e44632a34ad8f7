// Build settings, replaced at build time by the values of the CMake cache
// options (see vite.config.ts).
declare const __VARNHOLT_API_BASE_URL__: string;
declare const __VARNHOLT_PREFILL_EMAIL__: string;
declare const __VARNHOLT_PREFILL_PASSWORD__: string;
