export type { Invoke } from './Invoke';
export { DatabaseHandle, type ExecuteResult } from './DatabaseHandle';
export { createCacheStore, type CacheStore, type SavedSession } from './CacheStore';
