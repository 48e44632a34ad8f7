import { LoaderCircle, ShieldCheck } from 'lucide-preact';
import type { ConsoleActions, ConsoleState } from '../controller/index';
import { noticeRole } from './noticeRole';
import { ProductMark } from './ProductMark';
import { useFocusReturn } from './useFocusReturn';

export interface SignInScreenProps {
  state: ConsoleState;
  actions: Pick<ConsoleActions, 'signIn' | 'setEmailText' | 'setPasswordText'>;
  apiBaseUrl: string;
}

// No <form>: Enter in a field must not sign in, only the button does.
export function SignInScreen({ state, actions, apiBaseUrl }: SignInScreenProps) {
  const { busy, notice } = state;
  const signInFocus = useFocusReturn(busy);
  return (
    <main class="login-shell">
      <section class="login-panel" aria-busy={busy}>
        <div class="app-mark">
          <ProductMark />
        </div>
        <h1>Varnholt</h1>
        <p>Sign in to the cloud backend to manage sync without storing third-party secrets on this device.</p>
        <label>
          Email
          <input
            type="text"
            value={state.emailText}
            onInput={(event) => actions.setEmailText(event.currentTarget.value)}
          />
        </label>
        <label>
          Password
          <input
            type="password"
            value={state.passwordText}
            onInput={(event) => actions.setPasswordText(event.currentTarget.value)}
          />
        </label>
        <button
          type="button"
          class="primary-button"
          ref={signInFocus.ref}
          disabled={busy}
          onClick={() => {
            signInFocus.remember();
            void actions.signIn();
          }}
        >
          {busy ? <LoaderCircle size={18} class="spin" /> : <ShieldCheck size={18} />}
          Sign in
        </button>
        <span class="api-url">{apiBaseUrl}</span>
        {notice ? (
          <p class="notice error" role={noticeRole(state)}>
            {notice}
          </p>
        ) : null}
      </section>
    </main>
  );
}
