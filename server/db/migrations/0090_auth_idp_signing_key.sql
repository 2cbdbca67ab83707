-- The signing key of the built-in identity provider that stands in for Google and Apple on a
-- self-hosted server. It lives in the database so that identity tokens stay valid across restarts
-- and every server on the same database signs with the same key. At most one row.
create table if not exists auth.idp_signing_key (
    id boolean primary key default true check (id),
    private_key_pem text not null,
    created_at timestamptz not null default now()
);

revoke all on auth.idp_signing_key from anon, authenticated, service_role;
