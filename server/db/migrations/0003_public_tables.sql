-- The app's tables. Every user id references a profile, so a user exists for the social graph
-- once they have picked a handle; deleting the auth user removes everything that was theirs.

create table public.profiles (
    id uuid primary key references auth.users (id) on delete cascade,
    -- Always the empty string: see the profile policies for why addresses are not kept here.
    email text not null default '',
    handle text not null,
    display_name text not null,
    avatar_url text,
    created_at timestamptz not null default now(),
    constraint profiles_handle_key unique (handle),
    constraint profiles_handle_format check (handle ~ '^[a-z0-9_]{3,20}$'),
    constraint profiles_display_name_length check (char_length(display_name) between 1 and 100),
    constraint profiles_avatar_url_length check (char_length(avatar_url) <= 2048)
);

-- One row per pair of friends, the smaller id first.
create table public.friendships (
    user_id_a uuid not null,
    user_id_b uuid not null,
    created_at timestamptz not null default now(),
    constraint friendships_pkey primary key (user_id_a, user_id_b),
    constraint friendships_user_id_a_fkey foreign key (user_id_a) references public.profiles (id) on delete cascade,
    constraint friendships_user_id_b_fkey foreign key (user_id_b) references public.profiles (id) on delete cascade,
    constraint friendships_ordered check (user_id_a < user_id_b)
);

create index friendships_user_id_b_idx on public.friendships (user_id_b);

create table public.friend_requests (
    id uuid primary key default gen_random_uuid(),
    from_user uuid not null,
    to_user uuid not null,
    status text not null default 'pending',
    created_at timestamptz not null default now(),
    responded_at timestamptz,
    constraint friend_requests_from_user_fkey foreign key (from_user) references public.profiles (id) on delete cascade,
    constraint friend_requests_to_user_fkey foreign key (to_user) references public.profiles (id) on delete cascade,
    constraint friend_requests_status_check check (status in ('pending', 'accepted', 'declined', 'cancelled')),
    constraint friend_requests_not_self check (from_user <> to_user)
);

-- At most one open request from one user to another.
create unique index friend_requests_one_pending on public.friend_requests (from_user, to_user) where status = 'pending';
create index friend_requests_to_user_status_idx on public.friend_requests (to_user, status, created_at desc);
create index friend_requests_from_user_status_idx on public.friend_requests (from_user, status, created_at desc);

-- True for a settings object that holds a known intensity and duration, optionally a known
-- style (a null style counts as none), and nothing else; false for anything else, never null.
create function public.plimzet_settings_valid(settings jsonb) returns boolean
    language sql immutable
    set search_path = ''
as $$
    select case
        when settings is null or jsonb_typeof(settings) <> 'object' then false
        else coalesce(settings ->> 'intensity' in ('tiny', 'small', 'medium', 'large', 'massive'), false)
         and coalesce(settings ->> 'duration' in ('brief', 'short', 'medium', 'long', 'epic'), false)
         and coalesce(settings ->> 'style' in ('rain', 'rise', 'left', 'right', 'burst'),
                      settings -> 'style' is null or settings -> 'style' = 'null'::jsonb)
         and not exists (select from pg_catalog.jsonb_object_keys(settings) k
                         where k not in ('intensity', 'duration', 'style'))
    end
$$;

create table public.plimzets (
    id uuid primary key default gen_random_uuid(),
    from_user uuid not null,
    to_user uuid not null,
    emoji text not null,
    settings jsonb not null,
    created_at timestamptz not null default now(),
    constraint plimzets_from_user_fkey foreign key (from_user) references public.profiles (id) on delete cascade,
    constraint plimzets_to_user_fkey foreign key (to_user) references public.profiles (id) on delete cascade,
    constraint plimzets_settings_object check (jsonb_typeof(settings) = 'object'),
    constraint plimzets_settings_valid check (public.plimzet_settings_valid(settings)),
    constraint plimzets_emoji_length check (emoji <> '' and char_length(emoji) <= 16 and octet_length(emoji) <= 64)
);

-- History between two users and the per-pair rate limit use the first index (either direction
-- is one equality on each column); the per-sender history and limit use its prefix, the
-- received history the second.
create index plimzets_pair_created_at_idx on public.plimzets (from_user, to_user, created_at desc);
create index plimzets_to_user_created_at_idx on public.plimzets (to_user, created_at desc);

create table public.mutes (
    user_id uuid not null default auth.uid(),
    muted_user uuid not null,
    created_at timestamptz not null default now(),
    constraint mutes_pkey primary key (user_id, muted_user),
    constraint mutes_user_id_fkey foreign key (user_id) references public.profiles (id) on delete cascade,
    constraint mutes_muted_user_fkey foreign key (muted_user) references public.profiles (id) on delete cascade
);

create table public.blocks (
    user_id uuid not null default auth.uid(),
    blocked uuid not null,
    created_at timestamptz not null default now(),
    constraint blocks_pkey primary key (user_id, blocked),
    constraint blocks_user_id_fkey foreign key (user_id) references public.profiles (id) on delete cascade,
    constraint blocks_blocked_fkey foreign key (blocked) references public.profiles (id) on delete cascade
);

-- "Has anyone blocked me?" is asked by every send.
create index blocks_blocked_idx on public.blocks (blocked);
