-- send-plimzet counts what the sender sent in the last minute to anyone. The only index leading
-- with the sender also holds the recipient before the time, so that count walked every plimzet the
-- sender ever sent: each send cost more the longer someone had used the app. This index answers it
-- with the last minute's rows alone.
create index plimzets_from_user_created_at_idx on public.plimzets (from_user, created_at desc);
