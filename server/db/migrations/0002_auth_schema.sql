-- The auth schema: the tables an auth service keeps for users, their provider identities,
-- sessions, rotating refresh tokens and pending PKCE sign-ins, and the helper functions that
-- policies use to read the caller from the request's JWT claims. A hosted project already has
-- all of this, so everything is guarded.

-- Where the auth service already keeps its tables (a hosted project), they are left alone.
do $$
begin
    if to_regclass('auth.users') is not null then
        return;
    end if;

    create type auth.aal_level as enum ('aal1', 'aal2', 'aal3');
    create type auth.code_challenge_method as enum ('s256', 'plain');

    create table auth.users (
        instance_id uuid,
        id uuid primary key default gen_random_uuid(),
        aud varchar(255),
        role varchar(255),
        email varchar(255),
        encrypted_password varchar(255),
        email_confirmed_at timestamptz,
        invited_at timestamptz,
        confirmation_token varchar(255),
        confirmation_sent_at timestamptz,
        recovery_token varchar(255),
        recovery_sent_at timestamptz,
        email_change varchar(255),
        email_change_sent_at timestamptz,
        last_sign_in_at timestamptz,
        raw_app_meta_data jsonb not null default '{}'::jsonb,
        raw_user_meta_data jsonb not null default '{}'::jsonb,
        is_super_admin boolean,
        created_at timestamptz not null default now(),
        updated_at timestamptz not null default now(),
        phone text,
        phone_confirmed_at timestamptz,
        confirmed_at timestamptz generated always as (least(email_confirmed_at, phone_confirmed_at)) stored,
        banned_until timestamptz,
        reauthentication_sent_at timestamptz,
        is_sso_user boolean not null default false,
        deleted_at timestamptz,
        is_anonymous boolean not null default false
    );

    -- One account per e-mail address (addresses are stored lowercased by the auth service).
    create unique index users_email_partial_key on auth.users (email) where is_sso_user = false;
    create index users_instance_id_idx on auth.users (instance_id);
    create index users_is_anonymous_idx on auth.users (is_anonymous);

    create table auth.identities (
        id uuid primary key default gen_random_uuid(),
        provider_id text not null,
        user_id uuid not null references auth.users (id) on delete cascade,
        identity_data jsonb not null,
        provider text not null,
        last_sign_in_at timestamptz,
        created_at timestamptz not null default now(),
        updated_at timestamptz not null default now(),
        email text generated always as (lower(identity_data ->> 'email')) stored,
        constraint identities_provider_id_provider_unique unique (provider_id, provider)
    );

    create index identities_user_id_idx on auth.identities (user_id);
    create index identities_email_idx on auth.identities (email text_pattern_ops);

    create table auth.sessions (
        id uuid primary key default gen_random_uuid(),
        user_id uuid not null references auth.users (id) on delete cascade,
        created_at timestamptz not null default now(),
        updated_at timestamptz not null default now(),
        factor_id uuid,
        aal auth.aal_level not null default 'aal1',
        not_after timestamptz,
        refreshed_at timestamp,
        user_agent text,
        ip inet,
        tag text
    );

    create index sessions_user_id_idx on auth.sessions (user_id);
    create index sessions_not_after_idx on auth.sessions (not_after desc);

    create table auth.refresh_tokens (
        instance_id uuid,
        id bigserial primary key,
        token varchar(255) not null,
        user_id uuid not null references auth.users (id) on delete cascade,
        revoked boolean not null default false,
        created_at timestamptz not null default now(),
        updated_at timestamptz not null default now(),
        parent varchar(255),
        session_id uuid references auth.sessions (id) on delete cascade,
        constraint refresh_tokens_token_unique unique (token)
    );

    create index refresh_tokens_parent_idx on auth.refresh_tokens (parent);
    create index refresh_tokens_session_id_revoked_idx on auth.refresh_tokens (session_id, revoked);
    create index refresh_tokens_updated_at_idx on auth.refresh_tokens (updated_at desc);

    create table auth.flow_state (
        id uuid primary key default gen_random_uuid(),
        user_id uuid references auth.users (id) on delete cascade,
        auth_code text not null,
        code_challenge_method auth.code_challenge_method not null,
        code_challenge text not null,
        provider_type text not null,
        provider_access_token text,
        provider_refresh_token text,
        authentication_method text not null,
        auth_code_issued_at timestamptz,
        created_at timestamptz not null default now(),
        updated_at timestamptz not null default now()
    );

    create index idx_auth_code on auth.flow_state (auth_code);
    create index idx_user_id_auth_method on auth.flow_state (user_id, authentication_method);
    create index flow_state_created_at_idx on auth.flow_state (created_at desc);

    -- The API roles never touch the auth tables directly; the auth service runs as the owner.
    revoke all on all tables in schema auth from anon, authenticated;
    revoke all on all sequences in schema auth from anon, authenticated;
    grant all on all tables in schema auth to service_role;
    grant all on all sequences in schema auth to service_role;
end
$$;

-- The caller as the request's JWT claims describe it. Both the single-claim settings of older
-- servers and the whole-claims object are read, so the functions work under either.
do $$
begin
    if to_regprocedure('auth.uid()') is null then
        create function auth.uid() returns uuid language sql stable as $f$
            select coalesce(
                nullif(current_setting('request.jwt.claim.sub', true), ''),
                (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
            )::uuid
        $f$;
    end if;
    if to_regprocedure('auth.role()') is null then
        create function auth.role() returns text language sql stable as $f$
            select coalesce(
                nullif(current_setting('request.jwt.claim.role', true), ''),
                (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
            )::text
        $f$;
    end if;
    if to_regprocedure('auth.email()') is null then
        create function auth.email() returns text language sql stable as $f$
            select coalesce(
                nullif(current_setting('request.jwt.claim.email', true), ''),
                (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email')
            )::text
        $f$;
    end if;
    if to_regprocedure('auth.jwt()') is null then
        create function auth.jwt() returns jsonb language sql stable as $f$
            select coalesce(
                nullif(current_setting('request.jwt.claim', true), ''),
                nullif(current_setting('request.jwt.claims', true), '')
            )::jsonb
        $f$;
    end if;
end
$$;

grant execute on function auth.uid(), auth.role(), auth.email(), auth.jwt()
    to anon, authenticated, service_role;
