// An accessibility audit of the page as the program shows it: axe-core's
// source is run in the page through the driver, then its engine checks the
// whole document.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Session } from './webdriver';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export interface AuditFinding {
  rule: string;
  impact: string | null;
  /** The element's selector as axe names it, and its markup. */
  target: string;
  html: string;
  /** For a contrast finding: the two colours and their ratio, as axe measured them. */
  fgColor?: string;
  bgColor?: string;
  contrastRatio?: number;
  summary: string;
}

/**
 * A place where the theme's own colours miss a contrast rule. The look is
 * fixed, so the audit lets exactly this rule pass on exactly these elements
 * with exactly these colours; anything else still fails.
 */
export interface ThemeContrastException {
  rule: string;
  selector: string;
  fgColor: string;
  bgColor: string;
}

/** Every violation that axe finds in the page now, one finding per element. */
export async function audit(session: Session): Promise<AuditFinding[]> {
  const injected = await session.execute<boolean>(`${axeSource}\n;return typeof window.axe === 'object';`);
  if (!injected) throw new Error('axe-core did not load into the page');
  const outcome = await session.executeAsync<{ findings?: AuditFinding[]; failure?: string }>(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { resultTypes: ['violations'] })
       .then((results) => done({
         findings: results.violations.flatMap((violation) => violation.nodes.map((node) => {
           const data = (node.any[0] || {}).data || {};
           return {
             rule: violation.id,
             impact: node.impact || violation.impact || null,
             target: node.target.join(' '),
             html: node.html,
             fgColor: data.fgColor,
             bgColor: data.bgColor,
             contrastRatio: data.contrastRatio,
             summary: node.failureSummary,
           };
         })),
       }))
       .catch((failure) => done({ failure: String(failure) }));`,
  );
  if (!outcome.findings) throw new Error(`axe-core failed in the page: ${outcome.failure ?? 'no answer'}`);
  return outcome.findings;
}

/** Whether the element `target` names matches `selector`, in the page now. */
async function matches(session: Session, target: string, selector: string): Promise<boolean> {
  return session.execute<boolean>('const el = document.querySelector(arguments[0]); return !!el && el.matches(arguments[1]);', [
    target,
    selector,
  ]);
}

/** The findings of impact "serious" or "critical" that no exception covers. */
export async function seriousFindings(
  session: Session,
  findings: AuditFinding[],
  exceptions: readonly ThemeContrastException[],
): Promise<AuditFinding[]> {
  const left: AuditFinding[] = [];
  for (const finding of findings) {
    if (finding.impact !== 'serious' && finding.impact !== 'critical') continue;
    let excepted = false;
    for (const exception of exceptions) {
      if (
        exception.rule === finding.rule &&
        exception.fgColor === finding.fgColor &&
        exception.bgColor === finding.bgColor &&
        (await matches(session, finding.target, exception.selector))
      ) {
        excepted = true;
        break;
      }
    }
    if (!excepted) left.push(finding);
  }
  return left;
}
