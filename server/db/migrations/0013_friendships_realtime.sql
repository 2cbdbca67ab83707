-- A new friendship is streamed like plimzets and friend requests, so that the person whose
-- request was accepted sees the new friend at once. Each side subscribes with its own filter
-- (user_id_a or user_id_b); the select policy lets both sides read the row. A friendship row is far
-- below the notification size limit, so it is always announced whole.

create trigger friendships_notify_realtime
    after insert on public.friendships
    for each row execute function public.notify_realtime_insert();

do $$
begin
    if exists (select from pg_publication where pubname = 'supabase_realtime')
       and not exists (select from pg_publication_tables
                       where pubname = 'supabase_realtime' and schemaname = 'public'
                         and tablename = 'friendships') then
        alter publication supabase_realtime add table public.friendships;
    end if;
end
$$;
