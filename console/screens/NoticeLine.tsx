/**
 * The notice line inside two live regions that stay in the page whether or
 * not a notice shows, because a screen reader announces what is put into a
 * region it already knows, not a region that arrives with its text. A failed
 * action's notice goes into the alert, which interrupts; any other into the
 * status, which waits its turn. The regions draw no box of their own.
 */
export function NoticeLine({ notice, failure, look }: { notice: string | null; failure: boolean; look: string }) {
  const shown = notice ? <p class={look}>{notice}</p> : null;
  return (
    <>
      <div class="live-region" role="status">
        {failure ? null : shown}
      </div>
      <div class="live-region" role="alert">
        {failure ? shown : null}
      </div>
    </>
  );
}
