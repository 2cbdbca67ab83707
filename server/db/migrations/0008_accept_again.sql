-- respond-friend-request: accepting a request that is already accepted, while the two are still
-- friends, succeeds with the same answer instead of refusing it as already answered.

create or replace function edge.respond_friend_request(body jsonb) returns jsonb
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
    -- Accepting again what made the two friends (a retry whose first answer was lost, a second
    -- device) is answered as the first accept was, and changes nothing.
    if v_request.status = 'accepted'
       and exists (select from public.friendships f
                   where f.user_id_a = least(v_request.from_user, v_request.to_user)
                     and f.user_id_b = greatest(v_request.from_user, v_request.to_user)) then
        return jsonb_build_object('id', v_request.id, 'status', 'accepted');
    end if;
    if v_request.status <> 'pending' then
        raise exception using errcode = 'PT409', message = 'That friend request has already been answered.',
            hint = 'request_not_pending';
    end if;

    perform edge.befriend(v_request.from_user, v_request.to_user);
    return jsonb_build_object('id', v_request.id, 'status', 'accepted');
end
$$;
