// Mounts the console into the entry page's root element and starts the
// session restore.
import { backendClient } from '../backend/index';
import { apiBaseUrl, prefillEmail, prefillPassword } from '../backend/settings';
import { createCacheStore } from '../cache/store/index';
import { createConsoleController } from './controller/index';
import { invokeHost, openUrl } from './hostBridge';
import { mountConsole } from './mount';

const root = document.getElementById('root');
if (root) {
  const controller = createConsoleController({
    backend: backendClient,
    store: createCacheStore(invokeHost),
    openUrl,
    prefillEmail,
    prefillPassword,
  });
  mountConsole(root, controller, { apiBaseUrl, webhookUrl: backendClient.webhookUrl });
  void controller.restoreSession();
}
