import { describe, expect, it } from 'vitest';
import { commitTimes } from './compositorProbe';

// A compositor's protocol log as a browser's start leaves it: the desktop's
// panel redraws its clock, the browser names its window after the address
// until the page gives it a title, a helper process of the browser connects
// without a window, and another window commits beside it.
const at = (time: string) => `[2026-12-18 01:08:${time}][proto]`;
const LOG = [
  `${at('52.926')} client 0xa1 rq wl_surface@14.commit()`,
  `${at('58.370')} client 0xc3 rq wl_display@1.get_registry(new id wl_registry@2)`,
  `${at('58.803')} client 0xb2 rq xdg_surface@19.get_toplevel(new id xdg_toplevel@20)`,
  `${at('58.803')} client 0xb2 rq xdg_toplevel@20.set_title("127.0.0.1:41234/")`,
  `${at('58.922')} client 0xb2 rq wl_surface@3.commit()`,
  `${at('58.950')} client 0xd4 rq xdg_toplevel@9.set_title("Another window")`,
  `${at('58.951')} client 0xd4 rq wl_surface@5.commit()`,
  `${at('59.020')} client 0xb2 rq xdg_toplevel@20.set_title("Varnholt Desktop")`,
  `${at('59.029')} client 0xb2 rq wl_surface@7.commit()`,
  `${at('59.500')} client 0xa1 rq wl_surface@14.commit()`,
  `${at('59.501')} client 0xb2 ev wl_callback@30.done(1234)`,
  '[2026-12-18 01:08:59.600][log] partial line of another scope',
].join('\n');

describe('commitTimes', () => {
  it('dates every commit of the titled window, from before its title on, and nobody else’s', () => {
    const ms = (time: string) => new Date(`2026-12-18T01:08:${time}`).getTime();
    expect(commitTimes(LOG, 'Varnholt Desktop')).toEqual([ms('58.922'), ms('59.029')]);
    expect(commitTimes(LOG, 'Varnholt')).toEqual([]);
  });
});
