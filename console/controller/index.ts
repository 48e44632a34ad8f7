// The controller's public module: what the screens and the start-up use.
export {
  createConsoleController,
  type ConsoleActions,
  type ConsoleBackend,
  type ConsoleController,
  type ConsoleDeps,
  type ConsoleStore,
  type StateListener,
} from './controller';
export { type ConsoleState, initialState } from './state';
export { providerKeys, providerLabel, providerLabels, plainText } from './providerLabels';
export { accountLabelOf, countOf, offersOAuth, recentJobsOf, type SummaryCount } from './answers';
export type { Connection, Org, SyncError, SyncJob, SyncStatus, User } from '../../backend/index';
