import { useEffect, useRef } from 'preact/hooks';

/**
 * A button that is disabled while its own action runs drops the keyboard's
 * focus to the page, and the next Tab would start from the top. This hands
 * the focus back when the button is enabled again, unless the operator has
 * put it somewhere else meanwhile. Call `remember` as the button is pressed.
 */
export function useFocusReturn(disabled: boolean) {
  const button = useRef<HTMLButtonElement>(null);
  // Whether the press came with the focus on the button, and whether that
  // focus showed its mark (a keyboard's press), so the mark returns with it.
  const pressed = useRef<{ visible: boolean } | null>(null);

  const remember = () => {
    const element = button.current;
    pressed.current = element && document.activeElement === element ? { visible: element.matches(':focus-visible') } : null;
  };

  useEffect(() => {
    const element = button.current;
    const press = pressed.current;
    if (disabled || !element || !press) return;
    pressed.current = null;
    const active = document.activeElement;
    if (active === null || active === document.body) {
      element.focus({ focusVisible: press.visible } as FocusOptions & { focusVisible: boolean });
    }
  }, [disabled]);

  return { ref: button, remember };
}
