import type { ProviderKey } from '../../backend/index';

export const providerLabels: Readonly<Record<ProviderKey, string>> = {
  monday: 'monday.com',
  casebook: 'Casebook PBC',
  google: 'Google Workspace',
};

/** The fixed order wherever all platforms are listed. */
export const providerKeys: readonly ProviderKey[] = ['monday', 'casebook', 'google'];

/** A key the console does not know (or a malformed one) shows as it came. */
export function providerLabel(provider: unknown): string {
  if (typeof provider === 'string' && Object.hasOwn(providerLabels, provider)) {
    return providerLabels[provider as ProviderKey];
  }
  return plainText(provider);
}

/** Text for a value that should have been a string but may not be. */
export function plainText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';
  }
}
