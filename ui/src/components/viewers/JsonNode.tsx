import { useState } from "react";
import { ChevronIcon } from "../icons";

export interface JsonNodeProps {
  value: unknown;
  name?: string;
  // The position in the parent array, for a member without a key.
  index?: number;
  depth: number;
  last: boolean;
  expandByDefault: boolean;
  maxDepth: number;
}

function Scalar({ value }: { value: unknown }) {
  if (value === null) return <span className="text-gray-500">null</span>;
  if (typeof value === "string") return <span className="text-green-700">"{value}"</span>;
  if (typeof value === "number") return <span className="text-blue-700">{value}</span>;
  if (typeof value === "boolean") return <span className="text-purple-700">{String(value)}</span>;
  return <span className="text-gray-500">{String(value)}</span>;
}

const Key = ({ name }: { name?: string }) =>
  name === undefined ? null : <span className="text-gray-800">"{name}": </span>;

// One value of the tree with its key; containers toggle between their members and a count.
// What a toggle is called: the member's key, its place in an array, or the whole value.
function memberName(name: string | undefined, index: number | undefined): string {
  if (name !== undefined) return `"${name}"`;
  if (index !== undefined) return `item ${index + 1}`;
  return "the whole value";
}

export function JsonNode({ value, name, index, depth, last, expandByDefault, maxDepth }: JsonNodeProps) {
  const [expanded, setExpanded] = useState(expandByDefault && depth < maxDepth);
  const comma = last ? null : <span className="text-gray-500">,</span>;
  const container = typeof value === "object" && value !== null;
  const entries: [string | undefined, unknown][] = !container
    ? []
    : Array.isArray(value)
      ? value.map((member) => [undefined, member])
      : Object.entries(value);

  if (!container || entries.length === 0) {
    return (
      <div className="pl-5">
        <Key name={name} />
        {container ? <span className="text-gray-600">{Array.isArray(value) ? "[]" : "{}"}</span> : <Scalar value={value} />}
        {comma}
      </div>
    );
  }
  const [open, close] = Array.isArray(value) ? ["[", "]"] : ["{", "}"];
  const count = Array.isArray(value) ? `${entries.length} items` : `${entries.length} keys`;
  return (
    <div>
      <div className="flex items-start">
        <button type="button" aria-label={`${expanded ? "Collapse" : "Expand"} ${memberName(name, index)}`} aria-expanded={expanded}
          className="mt-0.5 rounded text-gray-500 hover:bg-gray-200" onClick={() => setExpanded((was) => !was)}>
          <ChevronIcon className={`h-4 w-4 transition-transform ${expanded ? "rotate-90" : ""}`} />
        </button>
        <span className="pl-1">
          <Key name={name} />
          <span className="text-gray-600">{open}</span>
          {!expanded && (
            <>
              <span className="px-1 text-gray-400">{count}</span>
              <span className="text-gray-600">{close}</span>
              {comma}
            </>
          )}
        </span>
      </div>
      {expanded && (
        <>
          <div className="ml-2 border-l border-gray-200 pl-2">
            {entries.map(([key, member], position) => (
              <JsonNode key={key ?? position} value={member} name={key} index={key === undefined ? position : undefined}
                depth={depth + 1} last={position === entries.length - 1}
                expandByDefault={expandByDefault} maxDepth={maxDepth} />
            ))}
          </div>
          <div className="pl-5">
            <span className="text-gray-600">{close}</span>
            {comma}
          </div>
        </>
      )}
    </div>
  );
}
