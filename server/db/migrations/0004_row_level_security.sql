-- Who may do what. Every table has row-level security; on top of it the API roles get only the
-- table and column privileges the app's own queries need. Friendships, plimzets and new
-- requests are written only by the edge functions (security definer, see the next migration),
-- which check the rules that a policy cannot express. auth.uid() is wrapped in a sub-select so
-- the planner evaluates it once per statement rather than once per row.

alter table public.profiles enable row level security;
alter table public.friendships enable row level security;
alter table public.friend_requests enable row level security;
alter table public.plimzets enable row level security;
alter table public.mutes enable row level security;
alter table public.blocks enable row level security;

-- A hosted project grants everything on new public tables to the API roles by default; start
-- from nothing.
revoke all on public.profiles, public.friendships, public.friend_requests, public.plimzets,
    public.mutes, public.blocks from public, anon, authenticated;
grant all on public.profiles, public.friendships, public.friend_requests, public.plimzets,
    public.mutes, public.blocks to service_role;

-- Profiles. Every signed-in user may read every profile: friends, requests and history embed the
-- other side's profile, and the handle-availability check counts all of them.
--
-- The e-mail address is what must not leak, and PostgreSQL has no per-row column privilege: a
-- column the owner may read in their own row is readable in every row the policy shows, and
-- leaving "email" out of the column grants would break "select=*" for the owner too (a star
-- needs every column). A view that masks the column would change what "profiles" is and the
-- foreign keys the embeds name. So the address is not stored here at all: auth.users.email, which
-- no API role can read, is the one record of it, and the edge functions look people up there.
-- The "email" column stays because the app writes and reads it, and it always holds the empty
-- string, which the app accepts for a user without an address. Nothing any caller sends can put
-- an address into a row, so no select, embed or filter can find one.
create function public.profiles_keep_email_private() returns trigger
    language plpgsql
    set search_path = ''
as $$
begin
    new.email := '';
    return new;
end
$$;

create trigger profiles_keep_email_private
    before insert or update on public.profiles
    for each row execute function public.profiles_keep_email_private();

grant select on public.profiles to authenticated;
grant insert (id, email, handle, display_name, avatar_url) on public.profiles to authenticated;
grant update (email, handle, display_name, avatar_url) on public.profiles to authenticated;

create policy profiles_select on public.profiles
    for select to authenticated
    using (true);

create policy profiles_insert_own on public.profiles
    for insert to authenticated
    with check (id = (select auth.uid()));

create policy profiles_update_own on public.profiles
    for update to authenticated
    using (id = (select auth.uid()))
    with check (id = (select auth.uid()));

-- Friendships: seen and ended by either friend; made only by accepting a request.
grant select, delete on public.friendships to authenticated;

create policy friendships_select_own on public.friendships
    for select to authenticated
    using ((select auth.uid()) in (user_id_a, user_id_b));

create policy friendships_delete_own on public.friendships
    for delete to authenticated
    using ((select auth.uid()) in (user_id_a, user_id_b));

-- Friend requests: seen by both sides; the sender may withdraw a pending one, which is the only
-- change a caller can make directly.
grant select on public.friend_requests to authenticated;
grant update (status) on public.friend_requests to authenticated;

create policy friend_requests_select_own on public.friend_requests
    for select to authenticated
    using ((select auth.uid()) in (from_user, to_user));

create policy friend_requests_cancel_own on public.friend_requests
    for update to authenticated
    using (from_user = (select auth.uid()) and status = 'pending')
    with check (from_user = (select auth.uid()) and status = 'cancelled');

-- The answer time is set whenever a request leaves "pending", whoever moves it.
create function public.friend_requests_stamp_response() returns trigger
    language plpgsql
    set search_path = ''
as $$
begin
    if old.status = 'pending' and new.status <> 'pending' then
        new.responded_at := now();
    end if;
    return new;
end
$$;

create trigger friend_requests_stamp_response
    before update of status on public.friend_requests
    for each row execute function public.friend_requests_stamp_response();

-- Plimzets: seen by sender and recipient; written only by send-plimzet.
grant select on public.plimzets to authenticated;

create policy plimzets_select_own on public.plimzets
    for select to authenticated
    using ((select auth.uid()) in (from_user, to_user));

-- Mutes and blocks: the owner's private lists.
grant select, insert (user_id, muted_user), delete on public.mutes to authenticated;
grant select, insert (user_id, blocked), delete on public.blocks to authenticated;

create policy mutes_own on public.mutes
    for all to authenticated
    using (user_id = (select auth.uid()))
    with check (user_id = (select auth.uid()));

create policy blocks_own on public.blocks
    for all to authenticated
    using (user_id = (select auth.uid()))
    with check (user_id = (select auth.uid()));
