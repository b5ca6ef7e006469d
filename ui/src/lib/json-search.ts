// Narrows a JSON value to the members that match a search term, case-insensitively.
// A member stays when its key contains the term (then with its whole value, so searching for a
// key shows what it holds) or when its JSON text does (then, if it is a container, filtered
// the same way). Containers left without members are dropped; no match at all gives {}.

type Json = unknown;

const isContainer = (value: Json): value is Record<string, Json> | Json[] => typeof value === "object" && value !== null;

const DROPPED = Symbol("dropped");

function filterValue(value: Json, term: string): Json | typeof DROPPED {
  if (!isContainer(value)) return value;
  const matches = (child: Json) => JSON.stringify(child)?.toLowerCase().includes(term) ?? false;
  const keep = (child: Json) => (isContainer(child) ? filterValue(child, term) : child);
  if (Array.isArray(value)) {
    // Array members have no key of their own to match.
    const kept = value.filter(matches).map(keep).filter((child) => child !== DROPPED);
    return kept.length > 0 ? kept : DROPPED;
  }
  const kept: Record<string, Json> = {};
  for (const [key, child] of Object.entries(value)) {
    if (key.toLowerCase().includes(term)) kept[key] = child;
    else if (matches(child)) {
      const filtered = keep(child);
      if (filtered !== DROPPED) kept[key] = filtered;
    }
  }
  return Object.keys(kept).length > 0 ? kept : DROPPED;
}

export function filterJson(data: Json, search: string): Json {
  const term = search.toLowerCase();
  if (!term) return data;
  if (!isContainer(data)) return JSON.stringify(data)?.toLowerCase().includes(term) ? data : {};
  const filtered = filterValue(data, term);
  return filtered === DROPPED ? {} : filtered;
}
