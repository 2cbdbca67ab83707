// Prints, as JSON, the request postgrest-js builds for each case of a case table:
// [{name, method, query, headers (lower-case names), body}]. Nothing is sent anywhere.
import { readFileSync } from 'node:fs'
import { PostgrestClient } from '@supabase/postgrest-js'

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'))
const results = []
let captured = null
const fetch = async (url, init) => {
  captured = { url: new URL(url), method: init.method, headers: new Headers(init.headers), body: init.body }
  return new Response('[]', { status: 200, headers: { 'content-type': 'application/json' } })
}
const client = new PostgrestClient('http://127.0.0.1/rest/v1', { fetch, schema: 'public' })

for (const c of cases) {
  const from = client.from(c.table)
  const count = c.count ? { count: c.count } : {}
  let q
  if (c.op === 'select') q = from.select(c.columns, { head: !!c.head, ...count })
  else if (c.op === 'insert') q = from.insert(c.body, count)
  else if (c.op === 'update') q = from.update(c.body, count)
  else if (c.op === 'delete') q = from.delete(count)
  for (const [fn, ...args] of c.calls) {
    if (fn === 'order') q = q.order(args[0], { ascending: args[1] })
    else q = q[fn](...args)
  }
  await q
  const headers = {}
  captured.headers.forEach((value, key) => { headers[key] = value })
  results.push({
    name: c.name,
    method: captured.method,
    query: captured.url.search.replace(/^\?/, ''),
    headers,
    body: captured.body === undefined ? null : JSON.parse(captured.body),
  })
}
console.log(JSON.stringify(results, null, 1))
