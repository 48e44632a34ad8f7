// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { type ConsoleBackend, type ConsoleStore, createConsoleController } from './controller/index';
import { hostBridgeMissing, invokeHost, openUrl } from './hostBridge';
import { mountConsole } from './mount';

afterEach(() => {
  delete (window as { __VARNHOLT__?: unknown }).__VARNHOLT__;
  document.body.innerHTML = '';
});

describe('mountConsole', () => {
  it('redraws on every state change and stops the restore once unmounted', async () => {
    let answerLoad: (session: null) => void = () => {};
    const store = {
      loadSession: () => new Promise<null>((resolve) => (answerLoad = resolve)),
    } as unknown as ConsoleStore;
    const controller = createConsoleController({
      backend: {} as ConsoleBackend,
      store,
      openUrl: async () => undefined,
      prefillEmail: 'admin@example.com',
      prefillPassword: 'rotate-it',
    });
    const root = document.createElement('div');
    const unmount = mountConsole(root, controller, { apiBaseUrl: 'https://api.example.test', webhookUrl: () => '' });
    const restore = controller.restoreSession();
    expect(root.querySelector('.login-panel p')!.textContent).toBe('Restoring your session\u2026');
    controller.setEmailText('typed@example.com');
    expect(root.querySelector('.login-panel p')!.textContent).toBe('Restoring your session\u2026');

    unmount();
    answerLoad(null);
    await restore;
    expect(root.innerHTML).toBe('');
    expect(controller.getState().restoring).toBe(true);
  });

  it('shows the sign-in form once a restore without a session has finished', async () => {
    const controller = createConsoleController({
      backend: {} as ConsoleBackend,
      store: { loadSession: async () => null } as unknown as ConsoleStore,
      openUrl: async () => undefined,
      prefillEmail: 'admin@example.com',
      prefillPassword: 'rotate-it',
    });
    const root = document.createElement('div');
    mountConsole(root, controller, { apiBaseUrl: 'https://api.example.test', webhookUrl: () => '' });
    await controller.restoreSession();
    expect((root.querySelector('input') as HTMLInputElement).value).toBe('admin@example.com');
  });
});

describe('host bridge', () => {
  it('fails every call with a bare string outside the host', async () => {
    await expect(invokeHost('plugin:sql|load', { db: 'sqlite:varnholt.db' })).rejects.toBe(hostBridgeMissing);
    await expect(openUrl('https://consent.example/auth')).rejects.toBe(hostBridgeMissing);
  });

  it('hands the opener its one argument through the bridge', async () => {
    const calls: unknown[][] = [];
    Object.defineProperty(window, '__VARNHOLT__', {
      configurable: true,
      value: Object.freeze({ invoke: async (...args: unknown[]) => (calls.push(args), 'done') }),
    });
    await expect(openUrl('https://consent.example/auth')).resolves.toBe('done');
    expect(calls).toEqual([['plugin:opener|open_url', { url: 'https://consent.example/auth' }]]);
  });
});
