-- The work of the edge functions. Each takes the request body and answers a JSON object; it acts
-- as auth.uid() and runs as the owner (security definer) so that it can write what callers
-- cannot write directly. A failure the user should read is raised with SQLSTATE PTnnn (nnn is
-- the HTTP status), the sentence to show as the message and a short code as the hint.
--
-- Rate limits of send-plimzet, counted over the last minute of stored plimzets:
--   30 per sender (to everyone together), 10 per sender to one recipient.
-- That leaves room for a lively back-and-forth (a plimzet every two seconds to one friend) and
-- stops a loop or a script from flooding someone's screen.

create schema if not exists edge;
revoke all on schema edge from public;
grant usage on schema edge to authenticated, service_role;

-- Serialises the functions' work on one pair of users (either order), so that two requests
-- crossing each other or two concurrent accepts cannot both pass the checks.
create function edge.lock_pair(a uuid, b uuid) returns void
    language sql
    set search_path = ''
as $$
    select pg_catalog.pg_advisory_xact_lock(
        pg_catalog.hashtextextended(least(a, b)::text || greatest(a, b)::text, 7283))
$$;

create function edge.caller() returns uuid
    language plpgsql stable
    set search_path = ''
as $$
declare
    me uuid := auth.uid();
begin
    if me is null then
        raise exception using errcode = 'PT401', message = 'Not signed in.', hint = 'not_signed_in';
    end if;
    if not exists (select from public.profiles where id = me) then
        raise exception using errcode = 'PT403', message = 'Finish setting up your profile first.',
            hint = 'no_profile';
    end if;
    return me;
end
$$;

-- A text field of the body, or null when it is missing, null or not a string.
create function edge.text_field(body jsonb, key text) returns text
    language sql immutable
    set search_path = ''
as $$
    select case when jsonb_typeof(body) = 'object' and jsonb_typeof(body -> key) = 'string'
                then body ->> key end
$$;

create function edge.parse_uuid(value text) returns uuid
    language plpgsql immutable
    set search_path = ''
as $$
begin
    return value::uuid;
exception when invalid_text_representation then
    return null;
end
$$;

-- Makes the two users friends and closes every pending request between them as accepted.
create function edge.befriend(a uuid, b uuid) returns void
    language sql
    set search_path = ''
as $$
    insert into public.friendships (user_id_a, user_id_b)
    values (least(a, b), greatest(a, b))
    on conflict do nothing;
    update public.friend_requests
    set status = 'accepted'
    where status = 'pending' and ((from_user = a and to_user = b) or (from_user = b and to_user = a));
$$;

create function edge.send_friend_request(body jsonb) returns jsonb
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_me uuid := edge.caller();
    v_email text := lower(btrim(edge.text_field(body, 'to_email')));
    v_handle text := lower(ltrim(btrim(edge.text_field(body, 'to_handle')), '@'));
    v_not_found text;
    v_target uuid;
    v_reverse_id uuid;
    v_new_id uuid;
begin
    if coalesce(v_email, '') <> '' then
        v_not_found := 'We couldn’t find anyone with that email.';
        -- Addresses live only in auth.users; the auth service stores them lowercased.
        select p.id into v_target
        from auth.users u join public.profiles p on p.id = u.id
        where u.email = v_email;
    elsif coalesce(v_handle, '') <> '' then
        v_not_found := 'We couldn’t find anyone with that handle.';
        select p.id into v_target from public.profiles p where p.handle = v_handle;
    else
        raise exception using errcode = 'PT400', message = 'Enter an email or a handle.', hint = 'missing_target';
    end if;

    -- Someone who blocked the caller is indistinguishable from nobody at all.
    if v_target is null
       or exists (select from public.blocks b where b.user_id = v_target and b.blocked = v_me) then
        raise exception using errcode = 'PT404', message = v_not_found, hint = 'user_not_found';
    end if;
    if v_target = v_me then
        raise exception using errcode = 'PT400', message = 'You can’t add yourself.', hint = 'self_request';
    end if;

    perform edge.lock_pair(v_me, v_target);

    if exists (select from public.friendships f
               where f.user_id_a = least(v_me, v_target) and f.user_id_b = greatest(v_me, v_target)) then
        raise exception using errcode = 'PT409', message = 'You’re already friends.', hint = 'already_friends';
    end if;
    if exists (select from public.friend_requests r
               where r.from_user = v_me and r.to_user = v_target and r.status = 'pending') then
        raise exception using errcode = 'PT409', message = 'You’ve already sent them a request.',
            hint = 'already_requested';
    end if;

    -- They asked first: asking back means yes.
    select r.id into v_reverse_id
    from public.friend_requests r
    where r.from_user = v_target and r.to_user = v_me and r.status = 'pending';
    if v_reverse_id is not null then
        perform edge.befriend(v_me, v_target);
        return jsonb_build_object('id', v_reverse_id, 'status', 'accepted');
    end if;

    insert into public.friend_requests (from_user, to_user)
    values (v_me, v_target)
    returning id into v_new_id;
    return jsonb_build_object('id', v_new_id, 'status', 'pending');
end
$$;

create function edge.respond_friend_request(body jsonb) returns jsonb
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_me uuid := edge.caller();
    v_request_id uuid := edge.parse_uuid(edge.text_field(body, 'request_id'));
    v_action text := edge.text_field(body, 'action');
    v_request public.friend_requests;
begin
    if v_action is distinct from 'accept' then
        raise exception using errcode = 'PT400', message = 'Friend requests can only be accepted.',
            hint = 'unsupported_action';
    end if;

    select * into v_request from public.friend_requests r where r.id = v_request_id;
    -- A request the caller is not part of, or whose sender has since blocked them, is unknown.
    if v_request.id is null
       or v_me not in (v_request.from_user, v_request.to_user)
       or exists (select from public.blocks b where b.user_id = v_request.from_user and b.blocked = v_me) then
        raise exception using errcode = 'PT404', message = 'That friend request no longer exists.',
            hint = 'request_not_found';
    end if;
    if v_request.to_user <> v_me then
        raise exception using errcode = 'PT403', message = 'Only the person you asked can accept your request.',
            hint = 'not_addressee';
    end if;

    perform edge.lock_pair(v_request.from_user, v_request.to_user);
    select * into v_request from public.friend_requests r where r.id = v_request_id;
    if v_request.status <> 'pending' then
        raise exception using errcode = 'PT409', message = 'That friend request has already been answered.',
            hint = 'request_not_pending';
    end if;

    perform edge.befriend(v_request.from_user, v_request.to_user);
    return jsonb_build_object('id', v_request.id, 'status', 'accepted');
end
$$;

create function edge.send_plimzet(body jsonb) returns jsonb
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_me uuid := edge.caller();
    v_recipient uuid := edge.parse_uuid(edge.text_field(body, 'to_user_id'));
    v_emoji text := edge.text_field(body, 'emoji');
    v_settings jsonb := case when jsonb_typeof(body) = 'object' then body -> 'settings' end;
    v_sent public.plimzets;
begin
    if v_recipient is null then
        raise exception using errcode = 'PT400', message = 'Choose a friend to send it to.', hint = 'invalid_recipient';
    end if;
    if coalesce(v_emoji, '') = '' then
        raise exception using errcode = 'PT400', message = 'Pick an emoji to send.', hint = 'missing_emoji';
    end if;
    -- One emoji can be a sequence of several code points (a family, a flag, a skin tone, a
    -- keycap that starts with an ASCII digit), but never holds white space, control characters
    -- or letters, and is never plain ASCII. The class names cover ASCII only, so the other
    -- Unicode spaces are listed.
    if char_length(v_emoji) > 16 or octet_length(v_emoji) > 64
       or v_emoji ~ '[[:space:][:cntrl:]\u0085\u00a0\u1680\u2000-\u200b\u2028\u2029\u202f\u205f\u3000]'
       or v_emoji ~ '[A-Za-z]' or v_emoji !~ '[^\u0001-\u007f]' then
        raise exception using errcode = 'PT400', message = 'A plimzet is a single emoji.', hint = 'invalid_emoji';
    end if;

    if v_settings is null or jsonb_typeof(v_settings) <> 'object' then
        raise exception using errcode = 'PT400', message = 'Choose an intensity and a duration.', hint = 'invalid_settings';
    end if;
    if v_settings -> 'style' = 'null'::jsonb then
        v_settings := v_settings - 'style';
    end if;
    if coalesce(v_settings ->> 'intensity' not in ('tiny', 'small', 'medium', 'large', 'massive'), true)
       or jsonb_typeof(v_settings -> 'intensity') <> 'string' then
        raise exception using errcode = 'PT400',
            message = 'Intensity must be tiny, small, medium, large or massive.', hint = 'invalid_settings';
    end if;
    if coalesce(v_settings ->> 'duration' not in ('brief', 'short', 'medium', 'long', 'epic'), true)
       or jsonb_typeof(v_settings -> 'duration') <> 'string' then
        raise exception using errcode = 'PT400',
            message = 'Duration must be brief, short, medium, long or epic.', hint = 'invalid_settings';
    end if;
    if v_settings ? 'style' and (coalesce(v_settings ->> 'style' not in ('rain', 'rise', 'left', 'right', 'burst'), true)
                               or jsonb_typeof(v_settings -> 'style') <> 'string') then
        raise exception using errcode = 'PT400',
            message = 'Style must be rain, rise, left, right or burst.', hint = 'invalid_settings';
    end if;
    if not public.plimzet_settings_valid(v_settings) then
        raise exception using errcode = 'PT400', message = 'Settings may only hold an intensity, a duration and a style.',
            hint = 'invalid_settings';
    end if;

    -- A recipient who blocked the sender looks like someone who is not a friend.
    if not exists (select from public.friendships f
                   where f.user_id_a = least(v_me, v_recipient) and f.user_id_b = greatest(v_me, v_recipient))
       or exists (select from public.blocks b where b.user_id = v_recipient and b.blocked = v_me) then
        raise exception using errcode = 'PT403', message = 'You can only send plimzets to friends.', hint = 'not_friends';
    end if;

    -- Counting and inserting under one lock per sender keeps concurrent sends from all passing.
    perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtextextended(v_me::text, 7284));
    if (select count(*) from public.plimzets p
        where p.from_user = v_me and p.created_at > now() - interval '1 minute') >= 30 then
        raise exception using errcode = 'PT429', message = 'You’re sending plimzets too fast. Try again in a minute.',
            hint = 'rate_limited';
    end if;
    if (select count(*) from public.plimzets p
        where p.from_user = v_me and p.to_user = v_recipient and p.created_at > now() - interval '1 minute') >= 10 then
        raise exception using errcode = 'PT429',
            message = 'That’s a lot of plimzets for one friend. Try again in a minute.', hint = 'rate_limited';
    end if;

    insert into public.plimzets (from_user, to_user, emoji, settings)
    values (v_me, v_recipient, v_emoji, v_settings)
    returning * into v_sent;
    return jsonb_build_object('id', v_sent.id, 'created_at', v_sent.created_at);
end
$$;

revoke all on function edge.lock_pair(uuid, uuid), edge.caller(), edge.text_field(jsonb, text),
    edge.parse_uuid(text), edge.befriend(uuid, uuid), edge.send_friend_request(jsonb),
    edge.respond_friend_request(jsonb), edge.send_plimzet(jsonb) from public;
grant execute on function edge.send_friend_request(jsonb), edge.respond_friend_request(jsonb),
    edge.send_plimzet(jsonb) to authenticated;
