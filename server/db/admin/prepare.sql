-- Run once by a superuser, connected to the database plimzet-server will use, before its first
-- start when the server's user is not a superuser:
--
--     psql "postgresql://postgres@db.example:5432/plimzet" -v ON_ERROR_STOP=1 -f prepare.sql
--
-- It creates the platform roles the way the first migration would (only a superuser may create
-- a role that bypasses row-level security) and makes the owner of the database a member of the
-- three API roles, which the server switches to per request. Every statement is guarded, so
-- running it again, or on a database that is already migrated, changes nothing.

do $$
declare
    owner name := (select pg_get_userbyid(datdba) from pg_database where datname = current_database());
    api_role name;
begin
    if not exists (select from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
    if not exists (select from pg_roles where rolname = 'authenticator') then
        create role authenticator login noinherit;
    end if;
    foreach api_role in array array['anon', 'authenticated', 'service_role']::name[] loop
        if not pg_has_role('authenticator', api_role, 'member') then
            execute format('grant %I to authenticator', api_role);
        end if;
        if not pg_has_role(owner, api_role, 'member') then
            execute format('grant %I to %I', api_role, owner);
        end if;
    end loop;
end
$$;
