// Only the automation build lets a WebDriver drive the program.
import { afterEach, describe, expect, it } from 'vitest';
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { createHome, type TempHome } from '../../support/home';
import { waitFor } from '../../support/processes';
import { capabilitiesFor, defaultProgramPath, Driver, programPath, requireFile } from '../../support/program';
import { WebDriverError } from '../../support/webdriver';

/**
 * The project's version (the package changelog's top entry) as the driver
 * writes it: a patch level of 0 is left out.
 */
async function projectVersion(): Promise<string> {
  const changelog = await readFile(resolve(import.meta.dirname, '../../../packaging/linux/changelog'), 'utf8');
  const [major, minor, patch] = (/^varnholt \((\d+)\.(\d+)\.(\d+)\)/.exec(changelog) ?? []).slice(1);
  return patch === '0' ? `${major}.${minor}` : `${major}.${minor}.${patch}`;
}

describe('driver sessions', () => {
  let home: TempHome | undefined;
  let driver: Driver | undefined;

  afterEach(async () => {
    // A refused program may still be up with its window: end it by its id.
    for (const pid of (await driver?.programs()) ?? []) process.kill(pid, 'SIGTERM');
    await driver?.stop();
    await home?.dispose();
    driver = undefined;
    home = undefined;
  });

  it('the automation build accepts a session under its own name and version', async () => {
    home = await createHome('automation');
    driver = await Driver.start(home);
    const session = await driver.webdriver.newSession(capabilitiesFor(programPath));
    expect(session.capabilities).toMatchObject({ browserName: 'varnholt', browserVersion: await projectVersion() });
    expect(await session.url()).toMatch(/^varnholt:\/\/localhost\//);
    await session.closeWindow().catch(() => undefined);
    await session.delete().catch(() => undefined);
    const own = driver;
    await waitFor('the program to end', async () => ((await own.programs()).length === 0 ? true : undefined));
  });

  it('the default build refuses one', async () => {
    const binary = requireFile(defaultProgramPath, 'The default build of the program');
    home = await createHome('refusal');
    driver = await Driver.start(home);
    const attempt = driver.webdriver.newSession(capabilitiesFor(binary));
    await expect(attempt).rejects.toBeInstanceOf(WebDriverError);
    await expect(attempt).rejects.toMatchObject({ code: 'session not created' });
  });
});
