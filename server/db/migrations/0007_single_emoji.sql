-- A plimzet carries exactly one emoji as Unicode defines one (UTS #51): a character shown as
-- emoji by default; any emoji character followed by the emoji presentation selector U+FE0F; a
-- modifier base with a skin tone; a keycap ([0-9#*] U+FE0F U+20E3); a flag (two regional
-- indicators); a tag sequence (the subdivision flags); or a ZWJ sequence joining such elements,
-- where an element may also be a text-style emoji character without U+FE0F. Anything else,
-- letters, invisible characters (U+200D alone, U+00AD, U+FEFF, U+202E), several emoji, is refused.
-- Sequences are bounded at 16 code points and 64 bytes, more than any emoji Unicode lists needs.
--
-- The classes were generated from the Unicode Emoji and Extended_Pictographic properties. Code
-- points that are not assigned yet but reserved as Extended_Pictographic count as emoji shown by
-- default and as modifier bases, so that emoji added to Unicode later are not refused.

create function edge.is_single_emoji(value text) returns boolean
    language sql
    immutable
    parallel safe
    set search_path = ''
as $$
with classes as (
    select
        -- shown as emoji by default
        '[\u231A-\u231B\u23E9-\u23EC\u23F0\u23F3\u25FD-\u25FE\u2614-\u2615\u2648-\u2653\u267F\u2693\u26A1\u26AA-\u26AB\u26BD-\u26BE\u26C4-\u26C5\u26CE\u26D4\u26EA\u26F2-\u26F3\u26F5\u26FA\u26FD\u2705\u270A-\u270B\u2728\u274C\u274E\u2753-\u2755\u2757\u2795-\u2797\u27B0\u27BF\u2B1B-\u2B1C\u2B50\u2B55\U0001F004\U0001F02C-\U0001F02F\U0001F094-\U0001F09F\U0001F0AF-\U0001F0B0\U0001F0C0\U0001F0CF-\U0001F0D0\U0001F0F6-\U0001F0FF\U0001F18E\U0001F191-\U0001F19A\U0001F1AE-\U0001F1E5\U0001F201\U0001F203-\U0001F20F\U0001F21A\U0001F22F\U0001F232-\U0001F236\U0001F238-\U0001F23A\U0001F23C-\U0001F23F\U0001F249-\U0001F25F\U0001F266-\U0001F320\U0001F32D-\U0001F335\U0001F337-\U0001F37C\U0001F37E-\U0001F393\U0001F3A0-\U0001F3CA\U0001F3CF-\U0001F3D3\U0001F3E0-\U0001F3F0\U0001F3F4\U0001F3F8-\U0001F43E\U0001F440\U0001F442-\U0001F4FC\U0001F4FF-\U0001F53D\U0001F54B-\U0001F54E\U0001F550-\U0001F567\U0001F57A\U0001F595-\U0001F596\U0001F5A4\U0001F5FB-\U0001F64F\U0001F680-\U0001F6C5\U0001F6CC\U0001F6D0-\U0001F6D2\U0001F6D5-\U0001F6DF\U0001F6EB-\U0001F6EF\U0001F6F4-\U0001F6FF\U0001F774-\U0001F77F\U0001F7D9-\U0001F7FF\U0001F80C-\U0001F80F\U0001F848-\U0001F84F\U0001F85A-\U0001F85F\U0001F888-\U0001F88F\U0001F8AE-\U0001F8AF\U0001F8B2-\U0001F8FF\U0001F90C-\U0001F93A\U0001F93C-\U0001F945\U0001F947-\U0001F9FF\U0001FA54-\U0001FA5F\U0001FA6E-\U0001FAFF\U0001FC00-\U0001FFFD]'::text as standalone,
        -- every emoji character except the ASCII keycap bases and the regional indicators
        '[\u00A9\u00AE\u203C\u2049\u2122\u2139\u2194-\u2199\u21A9-\u21AA\u231A-\u231B\u2328\u23CF\u23E9-\u23F3\u23F8-\u23FA\u24C2\u25AA-\u25AB\u25B6\u25C0\u25FB-\u25FE\u2600-\u2604\u260E\u2611\u2614-\u2615\u2618\u261D\u2620\u2622-\u2623\u2626\u262A\u262E-\u262F\u2638-\u263A\u2640\u2642\u2648-\u2653\u265F-\u2660\u2663\u2665-\u2666\u2668\u267B\u267E-\u267F\u2692-\u2697\u2699\u269B-\u269C\u26A0-\u26A1\u26A7\u26AA-\u26AB\u26B0-\u26B1\u26BD-\u26BE\u26C4-\u26C5\u26C8\u26CE-\u26CF\u26D1\u26D3-\u26D4\u26E9-\u26EA\u26F0-\u26F5\u26F7-\u26FA\u26FD\u2702\u2705\u2708-\u270D\u270F\u2712\u2714\u2716\u271D\u2721\u2728\u2733-\u2734\u2744\u2747\u274C\u274E\u2753-\u2755\u2757\u2763-\u2764\u2795-\u2797\u27A1\u27B0\u27BF\u2934-\u2935\u2B05-\u2B07\u2B1B-\u2B1C\u2B50\u2B55\u3030\u303D\u3297\u3299\U0001F004\U0001F02C-\U0001F02F\U0001F094-\U0001F09F\U0001F0AF-\U0001F0B0\U0001F0C0\U0001F0CF-\U0001F0D0\U0001F0F6-\U0001F0FF\U0001F170-\U0001F171\U0001F17E-\U0001F17F\U0001F18E\U0001F191-\U0001F19A\U0001F1AE-\U0001F1E5\U0001F201-\U0001F20F\U0001F21A\U0001F22F\U0001F232-\U0001F23A\U0001F23C-\U0001F23F\U0001F249-\U0001F25F\U0001F266-\U0001F321\U0001F324-\U0001F393\U0001F396-\U0001F397\U0001F399-\U0001F39B\U0001F39E-\U0001F3F0\U0001F3F3-\U0001F3F5\U0001F3F7-\U0001F4FD\U0001F4FF-\U0001F53D\U0001F549-\U0001F54E\U0001F550-\U0001F567\U0001F56F-\U0001F570\U0001F573-\U0001F57A\U0001F587\U0001F58A-\U0001F58D\U0001F590\U0001F595-\U0001F596\U0001F5A4-\U0001F5A5\U0001F5A8\U0001F5B1-\U0001F5B2\U0001F5BC\U0001F5C2-\U0001F5C4\U0001F5D1-\U0001F5D3\U0001F5DC-\U0001F5DE\U0001F5E1\U0001F5E3\U0001F5E8\U0001F5EF\U0001F5F3\U0001F5FA-\U0001F64F\U0001F680-\U0001F6C5\U0001F6CB-\U0001F6D2\U0001F6D5-\U0001F6E5\U0001F6E9\U0001F6EB-\U0001F6F0\U0001F6F3-\U0001F6FF\U0001F774-\U0001F77F\U0001F7D9-\U0001F7FF\U0001F80C-\U0001F80F\U0001F848-\U0001F84F\U0001F85A-\U0001F85F\U0001F888-\U0001F88F\U0001F8AE-\U0001F8AF\U0001F8B2-\U0001F8FF\U0001F90C-\U0001F93A\U0001F93C-\U0001F945\U0001F947-\U0001F9FF\U0001FA54-\U0001FA5F\U0001FA6E-\U0001FAFF\U0001FC00-\U0001FFFD]'::text as emoji,
        -- may take a skin tone
        '[\u261D\u26F9\u270A-\u270D\U0001F02C-\U0001F02F\U0001F094-\U0001F09F\U0001F0AF-\U0001F0B0\U0001F0C0\U0001F0D0\U0001F0F6-\U0001F0FF\U0001F1AE-\U0001F1E5\U0001F203-\U0001F20F\U0001F23C-\U0001F23F\U0001F249-\U0001F24F\U0001F252-\U0001F25F\U0001F266-\U0001F2FF\U0001F385\U0001F3C2-\U0001F3C4\U0001F3C7\U0001F3CA-\U0001F3CC\U0001F442-\U0001F443\U0001F446-\U0001F450\U0001F466-\U0001F478\U0001F47C\U0001F481-\U0001F483\U0001F485-\U0001F487\U0001F48F\U0001F491\U0001F4AA\U0001F574-\U0001F575\U0001F57A\U0001F590\U0001F595-\U0001F596\U0001F645-\U0001F647\U0001F64B-\U0001F64F\U0001F6A3\U0001F6B4-\U0001F6B6\U0001F6C0\U0001F6CC\U0001F6D8-\U0001F6DC\U0001F6ED-\U0001F6EF\U0001F6FD-\U0001F6FF\U0001F774-\U0001F77F\U0001F7D9-\U0001F7DF\U0001F7EC-\U0001F7EF\U0001F7F1-\U0001F7FF\U0001F80C-\U0001F80F\U0001F848-\U0001F84F\U0001F85A-\U0001F85F\U0001F888-\U0001F88F\U0001F8AE-\U0001F8AF\U0001F8B2-\U0001F8FF\U0001F90C\U0001F90F\U0001F918-\U0001F91F\U0001F926\U0001F930-\U0001F939\U0001F93C-\U0001F93E\U0001F977\U0001F9B5-\U0001F9B6\U0001F9B8-\U0001F9B9\U0001F9BB\U0001F9CD-\U0001F9CF\U0001F9D1-\U0001F9DD\U0001FA54-\U0001FA5F\U0001FA6E-\U0001FA6F\U0001FA75-\U0001FA77\U0001FA7D-\U0001FA7F\U0001FA87-\U0001FA8F\U0001FAAD-\U0001FAAF\U0001FABB-\U0001FABF\U0001FAC3-\U0001FACF\U0001FADA-\U0001FADF\U0001FAE8-\U0001FAFF\U0001FC00-\U0001FFFD]'::text as base,
        '[\U0001F3FB-\U0001F3FF]'::text as modifier,
        '[\U0001F1E6-\U0001F1FF]'::text as region
), parts as (
    select
        region || region
            || '|[#*0-9]\uFE0F\u20E3'
            || '|' || base || modifier
            || '|' || emoji || '\uFE0F'
            || '|' || standalone
            || '|' || emoji || '[\U000E0020-\U000E007E]+\U000E007F' as element,
        '(?:' || base || modifier || '|' || emoji || '\uFE0F?)' as joined
    from classes
)
select coalesce(char_length(value) <= 16 and octet_length(value) <= 64
                and value ~ ('^(?:' || element || '|' || joined || '(?:\u200D' || joined || ')+)$'), false)
from parts
$$;

-- send-plimzet refuses everything that is not exactly one emoji (above) with invalid_emoji.
create or replace function edge.send_plimzet(body jsonb) returns jsonb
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
    if not edge.is_single_emoji(v_emoji) then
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

revoke all on function edge.is_single_emoji(text) from public;
