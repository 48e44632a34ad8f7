import { CircleCheck, Database, LoaderCircle, LogOut, Plug, RefreshCw, TriangleAlert } from 'lucide-preact';
import type { Connection, ConsoleActions, ConsoleState, Org, SyncError, SyncJob } from '../controller/index';
import {
  accountLabelOf,
  countOf,
  offersOAuth,
  plainText,
  providerKeys,
  providerLabel,
  recentJobsOf,
} from '../controller/index';
import { MetricCard } from './MetricCard';
import { noticeRole } from './noticeRole';
import { ProductMark } from './ProductMark';
import { StatusBadge } from './StatusBadge';
import { useFocusReturn } from './useFocusReturn';

type DashboardActions = Pick<
  ConsoleActions,
  'signOut' | 'refresh' | 'syncNow' | 'testProvider' | 'connectProvider'
>;

export interface DashboardProps {
  state: ConsoleState;
  actions: DashboardActions;
  webhookUrl: (provider: string, slug: string) => string;
}

export function Dashboard({ state, actions, webhookUrl }: DashboardProps) {
  return (
    <main class="desktop-shell">
      <Sidebar email={plainText(state.currentUser?.email)} actions={actions} />
      {/* Busy while an action runs: the data below is being replaced. */}
      <section class="desktop-content" aria-busy={state.busy}>
        <Header busy={state.busy} actions={actions} />
        {state.notice ? (
          <p class="notice" role={noticeRole(state)}>
            {state.notice}
          </p>
        ) : null}
        <section class="metric-grid">
          <MetricCard label="Queued" value={countOf(state.syncStatus, 'queued')} />
          <MetricCard label="Running" value={countOf(state.syncStatus, 'running')} />
          <MetricCard label="Failed" value={countOf(state.syncStatus, 'failed')} tone="danger" />
          <MetricCard label="Succeeded today" value={countOf(state.syncStatus, 'succeededToday')} tone="good" />
        </section>
        <section class="panel-grid">
          <div class="panel">
            <h2 id="connections-heading">Connected platforms</h2>
            <div class="connection-list" role="list" aria-labelledby="connections-heading">
              {state.connectionList.map((connection, index) => (
                <ConnectionRow key={index} connection={connection} actions={actions} />
              ))}
            </div>
          </div>
          <div class="panel">
            <h2 id="jobs-heading">Recent jobs</h2>
            <div class="job-list" role="list" aria-labelledby="jobs-heading">
              {recentJobsOf(state.syncStatus).map((job, index) => (
                <JobRow key={index} job={job} />
              ))}
            </div>
          </div>
        </section>
        <ErrorsPanel errors={state.errorList} />
        {state.currentOrg ? <WebhookPanel org={state.currentOrg} webhookUrl={webhookUrl} /> : null}
      </section>
    </main>
  );
}

function Sidebar({ email, actions }: { email: string; actions: DashboardActions }) {
  // Only "Sign out" does anything; the other three buttons mark where the
  // sections of this one page would be.
  return (
    <aside class="desktop-sidebar">
      <div>
        <div class="brand-row">
          <ProductMark class="brand-logo" />
          <strong>Varnholt</strong>
        </div>
        <span class="subtle">{email}</span>
      </div>
      <button type="button" class="nav-button active">
        <Database size={18} />
        Sync Status
      </button>
      <button type="button" class="nav-button">
        <Plug size={18} />
        Platforms
      </button>
      <button type="button" class="nav-button">
        <TriangleAlert size={18} />
        Errors
      </button>
      <button type="button" class="nav-button logout" onClick={() => void actions.signOut()}>
        <LogOut size={18} />
        Sign out
      </button>
    </aside>
  );
}

function Header({ busy, actions }: { busy: boolean; actions: DashboardActions }) {
  const refreshFocus = useFocusReturn(busy);
  const syncFocus = useFocusReturn(busy);
  return (
    <header class="desktop-header">
      <div>
        <p class="eyebrow">Desktop console</p>
        <h1>Sync operations</h1>
      </div>
      <div class="button-row">
        {/* Called without arguments: the current token, and the notice is cleared. */}
        <button
          type="button"
          ref={refreshFocus.ref}
          disabled={busy}
          onClick={() => {
            refreshFocus.remember();
            void actions.refresh();
          }}
        >
          {busy ? <LoaderCircle size={18} class="spin" /> : <RefreshCw size={18} />}
          Refresh
        </button>
        <button
          type="button"
          class="primary-button"
          ref={syncFocus.ref}
          disabled={busy}
          onClick={() => {
            syncFocus.remember();
            void actions.syncNow();
          }}
        >
          <RefreshCw size={18} />
          Manual sync
        </button>
      </div>
    </header>
  );
}

function ConnectionRow({ connection, actions }: { connection: Connection; actions: DashboardActions }) {
  const { provider } = connection;
  return (
    <div class="connection-row" role="listitem">
      <div>
        <strong>{providerLabel(provider)}</strong>
        <span>{accountLabelOf(connection)}</span>
      </div>
      <StatusBadge status={connection.status} />
      {offersOAuth(connection) ? (
        <button type="button" onClick={() => void actions.connectProvider(provider)}>
          Connect
        </button>
      ) : null}
      <button type="button" onClick={() => void actions.testProvider(provider)}>
        Test
      </button>
      <button type="button" onClick={() => void actions.syncNow(provider)}>
        Sync
      </button>
    </div>
  );
}

function JobRow({ job }: { job: SyncJob }) {
  return (
    <div class="job-row" role="listitem">
      <span>{plainText(job.provider)}</span>
      <strong>{plainText(job.message)}</strong>
      <em>{plainText(job.status)}</em>
    </div>
  );
}

function ErrorsPanel({ errors }: { errors: readonly SyncError[] }) {
  return (
    <section class="panel">
      <h2 id="errors-heading">Errors</h2>
      <div class="error-list" role="list" aria-labelledby="errors-heading">
        {errors.length === 0 ? (
          <div class="empty-row" role="listitem">
            <CircleCheck size={18} />
            No open sync errors.
          </div>
        ) : (
          errors.map((error, index) => (
            <div key={index} class="error-row" role="listitem">
              <TriangleAlert size={18} />
              <span>{plainText(error.provider)}</span>
              <strong>{plainText(error.message)}</strong>
              <em>{plainText(error.severity)}</em>
            </div>
          ))
        )}
      </div>
    </section>
  );
}

function WebhookPanel({ org, webhookUrl }: { org: Org; webhookUrl: DashboardProps['webhookUrl'] }) {
  const slug = plainText(org.slug);
  return (
    <section class="panel">
      <h2>Webhook ingress URLs</h2>
      <p class="panel-hint">
        Point each provider's webhooks at these org-scoped URLs ({plainText(org.name)}).
      </p>
      <div class="webhook-list">
        {providerKeys.map((provider) => (
          <div key={provider} class="webhook-row">
            <strong>{providerLabel(provider)}</strong>
            <code>{webhookUrl(provider, slug)}</code>
          </div>
        ))}
      </div>
    </section>
  );
}
