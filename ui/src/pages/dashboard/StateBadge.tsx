const stateColours: Record<string, string> = {
  running: "bg-green-100 text-green-800",
  stopped: "bg-gray-100 text-gray-700",
  failed: "bg-red-100 text-red-800",
  downloading: "bg-cyan-100 text-cyan-800",
  starting: "bg-blue-100 text-blue-800",
  stopping: "bg-yellow-100 text-yellow-800",
};

export function StateBadge({ state }: { state: string }) {
  const colours = stateColours[state.toLowerCase()] ?? "bg-gray-100 text-gray-700";
  return <span className={`rounded px-2 py-0.5 text-xs font-semibold ${colours}`}>{state.toUpperCase()}</span>;
}
