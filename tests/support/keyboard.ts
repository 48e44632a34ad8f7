// The operator's keyboard: Tab, Shift+Tab, Enter and Space through the
// driver, and what the focused control shows as its focus mark.
import { Key, type Session } from './webdriver';

export interface FocusedControl {
  /** "Email", "Refresh", or "<platform label>: Test" for a connection row's button; "" for none. */
  name: string;
  /** The focus mark as the engine computes it, and the opaque colour it is drawn on. */
  outlineStyle: string;
  outlineWidth: number;
  outlineColor: string;
  boxShadow: string;
  drawnOn: string;
}

const readFocused = `
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  const text = (node) => (node ? node.textContent.trim() : '');
  let name = text(el);
  if (el.tagName === 'INPUT') name = text(el.closest('label'));
  const row = el.closest('.connection-row');
  if (row) name = text(row.querySelector('strong')) + ': ' + name;
  const style = getComputedStyle(el);
  // An outline with a negative offset is drawn inside the control, on its
  // own background; otherwise around it, on the nearest opaque ancestor's.
  let from = parseFloat(style.outlineOffset) < 0 ? el : el.parentElement;
  let drawnOn = 'rgb(255, 255, 255)';
  for (; from; from = from.parentElement) {
    const background = getComputedStyle(from).backgroundColor;
    const alpha = /rgba\\(.*,\\s*([\\d.]+)\\)$/.exec(background);
    if (background !== 'transparent' && (!alpha || Number(alpha[1]) === 1)) { drawnOn = background; break; }
  }
  return {
    name,
    outlineStyle: style.outlineStyle,
    outlineWidth: parseFloat(style.outlineWidth) || 0,
    outlineColor: style.outlineColor,
    boxShadow: style.boxShadow,
    drawnOn,
  };`;

export async function focused(session: Session): Promise<FocusedControl | null> {
  return session.execute<FocusedControl | null>(readFocused);
}

const nobody: FocusedControl = { name: '', outlineStyle: 'none', outlineWidth: 0, outlineColor: '', boxShadow: '', drawnOn: '' };

/** Presses Tab (Shift+Tab `backwards`) once and answers the control that has the focus then. */
export async function tab(session: Session, backwards = false): Promise<FocusedControl> {
  await session.pressKeys([Key.tab], backwards ? Key.shift : undefined);
  return (await focused(session)) ?? nobody;
}

/** Tabs until the control `name` has the focus; answers the controls passed on the way, that one last. */
export async function tabTo(session: Session, name: string, backwards = false, limit = 40): Promise<FocusedControl[]> {
  const passed: FocusedControl[] = [];
  while (passed.length < limit) {
    passed.push(await tab(session, backwards));
    if (passed.at(-1)!.name === name) return passed;
  }
  throw new Error(`"${name}" never took the focus; it went through ${JSON.stringify(passed.map((c) => c.name))}`);
}

function channels(colour: string): [number, number, number, number] {
  const found = /rgba?\(([^)]+)\)/.exec(colour);
  if (!found) throw new Error(`not a colour the engine computes: ${colour}`);
  const [r, g, b, a] = found[1]!.split(',').map((part) => Number(part.trim()));
  return [r!, g!, b!, a ?? 1];
}

function luminance([r, g, b]: number[]): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r!) + 0.7152 * linear(g!) + 0.0722 * linear(b!);
}

/** The contrast ratio of `mark` (composited if translucent) drawn on the opaque colour `on`. */
export function contrastOf(mark: string, on: string): number {
  const [r, g, b, a] = channels(mark);
  const base = channels(on);
  const drawn = [r, g, b].map((c, i) => c * a + base[i]! * (1 - a));
  const [light, dark] = [luminance(drawn), luminance(base)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

/**
 * Whether the focus mark can be seen: an outline at least 1px wide whose
 * colour stands out from what it is drawn on by 3:1 at least (the contrast
 * asked of a control's visible parts).
 */
export function markIsVisible(control: FocusedControl): boolean {
  return (
    control.outlineStyle !== 'none' && control.outlineWidth >= 1 && contrastOf(control.outlineColor, control.drawnOn) >= 3
  );
}
