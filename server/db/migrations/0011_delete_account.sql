-- Deleting an account: the signed-in user removes themselves and everything that was theirs, in
-- one transaction. Plimzets go for both sides (sent and received), as do friendships, requests,
-- mutes and blocks in either direction, the profile, and in the auth schema the user with their
-- identities, sessions, refresh tokens and PKCE flow state (those cascade from auth.users, here
-- and on a hosted project alike). Signing in again afterwards makes a new, empty account.

create function edge.delete_account(body jsonb) returns jsonb
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_me uuid := auth.uid();
begin
    if v_me is null then
        raise exception using errcode = 'PT401', message = 'Not signed in.', hint = 'not_signed_in';
    end if;

    -- The profile row is locked first: someone else's send or request that already holds it
    -- finishes before the deletes below, which then see (and remove) its rows; one that comes
    -- later waits and finds the user gone.
    perform from public.profiles p where p.id = v_me for update;

    delete from public.plimzets p where p.from_user = v_me or p.to_user = v_me;
    delete from public.friend_requests r where r.from_user = v_me or r.to_user = v_me;
    delete from public.friendships f where f.user_id_a = v_me or f.user_id_b = v_me;
    delete from public.mutes m where m.user_id = v_me or m.muted_user = v_me;
    delete from public.blocks b where b.user_id = v_me or b.blocked = v_me;
    delete from public.profiles p where p.id = v_me;
    delete from auth.users u where u.id = v_me;

    -- Servers close the realtime channels this user still holds once the deletion is committed.
    perform pg_catalog.pg_notify('plimzet_auth',
        pg_catalog.jsonb_build_object('type', 'user_deleted', 'user_id', v_me)::text);
    return pg_catalog.jsonb_build_object('id', v_me, 'deleted', true);
end
$$;

revoke all on function edge.delete_account(jsonb) from public;
grant execute on function edge.delete_account(jsonb) to authenticated;

-- Whether the user and the session that a verified access token names still exist: a token
-- outlives a sign-out or a deleted account until it expires, so the server runs this first in
-- every request of a signed-in caller. Raises PT401 with the auth service's sentences. Owned by
-- the database owner and run with its rights: the API roles cannot read auth.sessions.
-- A hosted project's own services make these checks; where its auth schema refuses new objects,
-- the function is left out.
do $$
begin
    create function auth.require_live_session(p_user uuid, p_session uuid) returns void
        language plpgsql
        stable
        security definer
        set search_path = ''
    as $f$
    begin
        if p_session is not null then
            if not exists (select from auth.sessions s where s.id = p_session and s.user_id = p_user) then
                raise exception using errcode = 'PT401',
                    message = 'Session from session_id claim in JWT does not exist', hint = 'session_not_found';
            end if;
        elsif not exists (select from auth.users u where u.id = p_user) then
            raise exception using errcode = 'PT401',
                message = 'User from sub claim in JWT does not exist', hint = 'user_not_found';
        end if;
    end
    $f$;
    revoke all on function auth.require_live_session(uuid, uuid) from public;
    grant execute on function auth.require_live_session(uuid, uuid) to anon, authenticated, service_role;
exception when insufficient_privilege then
    raise notice 'auth.require_live_session left out: %', sqlerrm;
end
$$;
