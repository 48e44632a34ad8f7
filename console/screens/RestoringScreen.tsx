import { LoaderCircle } from 'lucide-preact';

export function RestoringScreen() {
  return (
    <main class="login-shell">
      <section class="login-panel" aria-busy="true">
        <div class="app-mark">
          <LoaderCircle size={28} class="spin" />
        </div>
        <h1>Varnholt</h1>
        <p>Restoring your session{'\u2026'}</p>
      </section>
    </main>
  );
}
