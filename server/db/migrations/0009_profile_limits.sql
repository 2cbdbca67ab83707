-- The limits on a profile's display name (1 to 100 characters) and picture address (at most
-- 2,048) are answered with a sentence a person can act on, before the check constraints would
-- answer with their own names. A new profile whose picture address is longer than that (as a
-- sign-in provider may hand one over) is created without the picture instead of being refused;
-- the owner setting such an address later is refused.

create function public.profiles_check_limits() returns trigger
    language plpgsql
    set search_path = ''
as $$
begin
    if char_length(new.display_name) < 1 then
        raise exception using errcode = 'check_violation', message = 'Enter a display name.',
            constraint = 'profiles_display_name_length';
    end if;
    if char_length(new.display_name) > 100 then
        raise exception using errcode = 'check_violation',
            message = 'A display name can be at most 100 characters long.',
            constraint = 'profiles_display_name_length';
    end if;
    if char_length(new.avatar_url) > 2048 then
        if tg_op = 'INSERT' then
            new.avatar_url := null;
        else
            raise exception using errcode = 'check_violation',
                message = 'A picture address can be at most 2,048 characters long.',
                constraint = 'profiles_avatar_url_length';
        end if;
    end if;
    return new;
end
$$;

create trigger profiles_check_limits
    before insert or update on public.profiles
    for each row execute function public.profiles_check_limits();
