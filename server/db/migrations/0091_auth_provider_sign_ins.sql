-- Browser sign-ins waiting for a real identity provider's answer: the nonce and PKCE verifier the
-- server sent the provider. They stay here, not in the browser's state parameter, where anyone
-- who sees the address would read them; the callback consumes the row, so each answer is taken
-- once. Rows older than the sign-in's lifetime are dropped as new ones are made.
create table if not exists auth.provider_sign_ins (
    id uuid primary key default gen_random_uuid(),
    provider text not null,
    nonce text not null,
    code_verifier text not null default '',
    created_at timestamptz not null default now()
);

create index if not exists provider_sign_ins_created_at_idx on auth.provider_sign_ins (created_at);

revoke all on auth.provider_sign_ins from anon, authenticated, service_role;

-- Until now every identity came from the server's own stand-in pages. They are marked, so that
-- accounts they made are never merged with accounts a real provider vouches for, nor the other
-- way round.
update auth.identities
   set identity_data = identity_data || '{"stand_in": true}'::jsonb
 where identity_data ->> 'iss' like '%/auth/v1/idp/google'
    or identity_data ->> 'iss' like '%/auth/v1/idp/apple';
