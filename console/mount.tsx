import { render } from 'preact';
import type { ConsoleController } from './controller/index';
import { ConsoleScreen } from './screens/index';

export interface MountOptions {
  apiBaseUrl: string;
  webhookUrl: (provider: string, slug: string) => string;
}

/**
 * Shows the controller's state in `root`, again after each change. Returns
 * the function that removes the screens and tells the controller so.
 */
export function mountConsole(root: Element, controller: ConsoleController, options: MountOptions): () => void {
  const draw = (): void => {
    render(
      <ConsoleScreen
        state={controller.getState()}
        actions={controller}
        apiBaseUrl={options.apiBaseUrl}
        webhookUrl={options.webhookUrl}
      />,
      root,
    );
  };
  const unsubscribe = controller.subscribe(draw);
  draw();
  return () => {
    unsubscribe();
    controller.tearDown();
    render(null, root);
  };
}
