import type { ConsoleState } from '../controller/index';

/**
 * The notice line is a live region: a failure interrupts the screen reader,
 * any other notice waits its turn. The look stays that of the screen.
 */
export function noticeRole(state: Pick<ConsoleState, 'noticeIsFailure'>): 'alert' | 'status' {
  return state.noticeIsFailure ? 'alert' : 'status';
}
