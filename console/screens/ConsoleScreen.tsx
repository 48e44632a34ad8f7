import type { ConsoleActions, ConsoleState } from '../controller/index';
import { Dashboard } from './Dashboard';
import { RestoringScreen } from './RestoringScreen';
import { SignInScreen } from './SignInScreen';

export interface ConsoleScreenProps {
  state: ConsoleState;
  actions: ConsoleActions;
  apiBaseUrl: string;
  webhookUrl: (provider: string, slug: string) => string;
}

/** Exactly one screen, chosen from the state; the dashboard rests on the user, not the token. */
export function ConsoleScreen({ state, actions, apiBaseUrl, webhookUrl }: ConsoleScreenProps) {
  if (state.restoring) return <RestoringScreen />;
  if (state.currentUser) return <Dashboard state={state} actions={actions} webhookUrl={webhookUrl} />;
  return <SignInScreen state={state} actions={actions} apiBaseUrl={apiBaseUrl} />;
}
