-- Realtime: each insertion into a streamed table is announced on the channel "plimzet_realtime"
-- as {"schema","table","type":"INSERT","commit_timestamp","record"}. The server listens, checks
-- each subscriber's filter and row-level policies, and forwards the change. A notification holds
-- at most 8000 bytes; a row too large for one is announced with "record" null and its primary
-- key under "pk", and the server reads the row itself.

create function public.notify_realtime_insert() returns trigger
    language plpgsql
    set search_path = ''
as $$
declare
    payload jsonb := jsonb_build_object(
        'schema', tg_table_schema,
        'table', tg_table_name,
        'type', 'INSERT',
        'commit_timestamp',
            to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
        'record', to_jsonb(new));
begin
    if octet_length(payload::text) >= 8000 then
        payload := jsonb_set(payload, '{record}', 'null'::jsonb)
                   || jsonb_build_object('pk', jsonb_build_object('id', new.id));
    end if;
    perform pg_catalog.pg_notify('plimzet_realtime', payload::text);
    return null;
end
$$;

create trigger plimzets_notify_realtime
    after insert on public.plimzets
    for each row execute function public.notify_realtime_insert();

create trigger friend_requests_notify_realtime
    after insert on public.friend_requests
    for each row execute function public.notify_realtime_insert();

-- On a hosted project the platform's own realtime service streams the tables of this
-- publication.
do $$
declare
    t text;
begin
    if exists (select from pg_publication where pubname = 'supabase_realtime') then
        foreach t in array array['plimzets', 'friend_requests'] loop
            if not exists (select from pg_publication_tables
                           where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
                execute format('alter publication supabase_realtime add table public.%I', t);
            end if;
        end loop;
    end if;
end
$$;
