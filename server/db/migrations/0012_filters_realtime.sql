-- Mutes and blocks are streamed too: a program keeps its user's lists in memory and learns of a
-- mute or block added on another device as it happens. Their rows are a few dozen bytes, far
-- below a notification's limit, so the function's fallback for large rows never applies.

create trigger mutes_notify_realtime
    after insert on public.mutes
    for each row execute function public.notify_realtime_insert();

create trigger blocks_notify_realtime
    after insert on public.blocks
    for each row execute function public.notify_realtime_insert();

do $$
declare
    t text;
begin
    if exists (select from pg_publication where pubname = 'supabase_realtime') then
        foreach t in array array['mutes', 'blocks'] loop
            if not exists (select from pg_publication_tables
                           where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
                execute format('alter publication supabase_realtime add table public.%I', t);
            end if;
        end loop;
    end if;
end
$$;
