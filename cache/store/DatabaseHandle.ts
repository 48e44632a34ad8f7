import type { Invoke } from './Invoke';

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** One database loaded through the host's `sql` module. */
export class DatabaseHandle {
  /** The name the host answered on load; sent as `db` with every statement. */
  readonly path: string;
  readonly #invoke: Invoke;

  private constructor(invoke: Invoke, path: string) {
    this.#invoke = invoke;
    this.path = path;
  }

  static async load(invoke: Invoke, name: string): Promise<DatabaseHandle> {
    const path = (await invoke('plugin:sql|load', { db: name })) as string;
    return new DatabaseHandle(invoke, path);
  }

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = (await this.#invoke('plugin:sql|execute', {
      db: this.path,
      query,
      values,
    })) as [number, number];
    return { rowsAffected, lastInsertId };
  }

  async select<Row = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<Row[]> {
    return (await this.#invoke('plugin:sql|select', { db: this.path, query, values })) as Row[];
  }
}
