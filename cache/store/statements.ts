// The cache's database and every statement it sends. The texts are fixed so
// the host compiles each once per connection and reuses it.

export const DATABASE_NAME = 'sqlite:varnholt.db';

export const CREATE_TABLES = [
  'create table if not exists sync_status_cache (id integer primary key check (id = 1), payload text not null, updated_at text not null)',
  'create table if not exists connection_cache (provider text primary key, payload text not null, updated_at text not null)',
  'create table if not exists sync_error_cache (id text primary key, provider text not null, severity text not null, message text not null, payload text not null, created_at text not null)',
  'create table if not exists session_store (id integer primary key check (id = 1), token text not null, user_payload text not null, saved_at text not null)',
] as const;

export const SAVE_SESSION =
  'insert into session_store (id, token, user_payload, saved_at) values (1, $1, $2, $3) on conflict(id) do update set token = excluded.token, user_payload = excluded.user_payload, saved_at = excluded.saved_at';

export const LOAD_SESSION = 'select token, user_payload from session_store where id = 1';

export const CLEAR_SESSION = 'delete from session_store where id = 1';

export const CACHE_SYNC_STATUS =
  'insert into sync_status_cache (id, payload, updated_at) values (1, $1, $2) on conflict(id) do update set payload = excluded.payload, updated_at = excluded.updated_at';

export const CACHE_CONNECTION =
  'insert into connection_cache (provider, payload, updated_at) values ($1, $2, $3) on conflict(provider) do update set payload = excluded.payload, updated_at = excluded.updated_at';

// An error keeps the columns of its first fetch; only its payload follows later fetches.
export const CACHE_SYNC_ERROR =
  'insert into sync_error_cache (id, provider, severity, message, payload, created_at) values ($1, $2, $3, $4, $5, $6) on conflict(id) do update set payload = excluded.payload';
