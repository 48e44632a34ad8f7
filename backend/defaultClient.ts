import { createBackendClient } from './client';
import { apiBaseUrl } from './settings';

/** The client of the backend this build was made for. */
export const backendClient = createBackendClient(apiBaseUrl);
