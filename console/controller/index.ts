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
