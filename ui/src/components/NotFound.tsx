export function NotFound() {
  return <div className="p-6 text-center text-gray-600">Not Found</div>;
}
