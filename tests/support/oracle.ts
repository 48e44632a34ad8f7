// What the dashboard must show, worked out from the backend's own answers.
import { providerKeys, providerLabel } from '../../console/controller/providerLabels';
import { apiBaseUrl } from './program';
import type { BackendApi } from './scenario';
import type { ConsoleView } from './screens';

type JsonRecord = Record<string, unknown>;

export interface BackendData {
  me: { user: JsonRecord; org: JsonRecord | null };
  status: JsonRecord & { summary: Record<string, number>; recentJobs: JsonRecord[] };
  connections: JsonRecord[];
  errors: JsonRecord[];
}

export async function backendData(api: BackendApi, token: string): Promise<BackendData> {
  const [me, status, connections, errors] = await Promise.all([
    api.get<BackendData['me']>('/api/me', token),
    api.get<BackendData['status']>('/api/sync/status', token),
    api.get<{ connections: JsonRecord[] }>('/api/connections', token),
    api.get<{ errors: JsonRecord[] }>('/api/sync/errors', token),
  ]);
  return { me, status, connections: connections.connections, errors: errors.errors };
}

const text = (value: unknown): string => (value === null || value === undefined ? '' : String(value));

export function expectedDashboard(data: BackendData): Partial<ConsoleView> {
  const slug = text(data.me.org?.['slug']);
  return {
    screen: 'dashboard',
    operator: text(data.me.user['email']),
    metrics: {
      Queued: data.status.summary['queued'] ?? 0,
      Running: data.status.summary['running'] ?? 0,
      Failed: data.status.summary['failed'] ?? 0,
      'Succeeded today': data.status.summary['succeededToday'] ?? 0,
    },
    connections: data.connections.map((c) => ({
      label: providerLabel(c['provider']),
      account: c['externalAccountLabel'] == null ? 'No account linked' : text(c['externalAccountLabel']),
      status: text(c['status']).replace('_', ' '),
      buttons: [...(c['authKind'] === 'oauth_authorization_code' ? ['Connect'] : []), 'Test', 'Sync'],
    })),
    jobs: data.status.recentJobs.map((j) => ({ provider: text(j['provider']), message: text(j['message']), status: text(j['status']) })),
    errors: data.errors.map((e) => ({ provider: text(e['provider']), message: text(e['message']), severity: text(e['severity']) })),
    errorsEmptyText: data.errors.length === 0 ? 'No open sync errors.' : null,
    webhooks: data.me.org
      ? providerKeys.map((p) => ({ label: providerLabel(p), url: `${apiBaseUrl()}/api/webhooks/${p}/${slug}` }))
      : null,
  };
}
